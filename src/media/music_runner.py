import json, os, shutil, sys, traceback


def say(**fields):
    print("KH-MUSIC " + json.dumps(fields), flush=True)


def fail(code, text):
    say(phase="error", error=str(text)[-600:])
    sys.exit(code)


class Progress:
    def __call__(self, value=None, desc=None, *args, **kwargs):
        try:
            fraction = float(value)
        except (TypeError, ValueError):
            fraction = None
        say(phase="progress", fraction=fraction, desc=("" if desc is None else str(desc))[:160])

    def tqdm(self, iterable, *args, **kwargs):
        return iterable


def main():
    job_path = sys.argv[sys.argv.index("--kh-acestep-job") + 1]
    with open(job_path, encoding="utf-8") as handle:
        job = json.load(handle)
    say(phase="load")
    try:
        from acestep.handler import AceStepHandler
        from acestep.llm_inference import LLMHandler
        from acestep.inference import GenerationConfig, GenerationParams, generate_music

        dit = AceStepHandler()
        status, ok = dit.initialize_service(
            project_root=job["project_root"], config_path=job["dit"], device="auto", use_mlx_dit=True)
        if not ok:
            fail(3, status)
        say(phase="load_lm")
        lm = LLMHandler()
        status, lm_ok = lm.initialize(
            checkpoint_dir=job["checkpoints"], lm_model_path=job["lm"], backend="mlx", device="auto")
        if not lm_ok:
            say(phase="note", note="the song-writing model did not load, the track is made without it: "
                + str(status)[-300:])
        lyrics = job["lyrics"]
        params = GenerationParams(
            caption=job["caption"], lyrics=lyrics or "[Instrumental]", instrumental=not lyrics,
            duration=float(job["seconds"]), inference_steps=job["steps"], seed=job["seed"],
            thinking=bool(lm_ok), use_cot_caption=False)
        config = GenerationConfig(batch_size=1, use_random_seed=False, seeds=[job["seed"]])
        say(phase="generate")
        result = generate_music(dit, lm, params, config, save_dir=None, progress=Progress())
        audio = result.audios[0] if getattr(result, "success", False) and getattr(result, "audios", None) else None
        if audio is None or audio.get("tensor") is None:
            fail(4, getattr(result, "error", None) or getattr(result, "status_message", None) or "no audio came back")
        tensor = audio["tensor"]
        if hasattr(tensor, "detach"):
            tensor = tensor.detach().float().cpu().numpy()
        import numpy
        import soundfile
        samples = numpy.ascontiguousarray(numpy.asarray(tensor, dtype=numpy.float32).T)
        track = os.path.join(job["work"], "track.wav")
        soundfile.write(track, samples, int(audio.get("sample_rate") or 48000), subtype="PCM_16")
        os.makedirs(os.path.dirname(job["output"]) or ".", exist_ok=True)
        shutil.move(track, job["output"])
        say(phase="done", output=job["output"])
    except SystemExit:
        raise
    except BaseException as error:
        traceback.print_exc()
        fail(5, "%s: %s" % (type(error).__name__, error))


main()
