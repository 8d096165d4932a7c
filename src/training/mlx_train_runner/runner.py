# The Mac training child's program, passed to the mflux environment's Python
# with "-c". It trains one character LoRA from the job file named after
# "--kh-train-job" and reports its stages as "KH-TRAIN " lines, one JSON
# object each, flushed at once; mflux prints its own progress bar while it
# trains. On a failure it reports the failure's type and message in an
# "error" line and ends with the failure.
import json
import os
import shutil
import sys


def _say(phase, **fields):
    line = {"phase": phase}
    line.update(fields)
    print("KH-TRAIN " + json.dumps(line), flush=True)


def _job_file():
    arguments = sys.argv[1:]
    return arguments[arguments.index("--kh-train-job") + 1]


def _announce_photos(adapter_class, total):
    # encode_data is called with data_id among its keyword arguments; keep the
    # kind of method mflux declares it as.
    raw = adapter_class.__dict__.get("encode_data")
    if raw is None:
        raw = getattr(adapter_class, "encode_data")
    inner = raw.__func__ if isinstance(raw, (staticmethod, classmethod)) else raw

    def encode_data(*args, **kwargs):
        _say("encode", done=kwargs.get("data_id"), total=total)
        return inner(*args, **kwargs)

    if isinstance(raw, staticmethod):
        encode_data = staticmethod(encode_data)
    elif isinstance(raw, classmethod):
        encode_data = classmethod(encode_data)
    setattr(adapter_class, "encode_data", encode_data)


def _train(job, adapter_file):
    if not os.path.isfile(adapter_file):
        _say("adapter")
        from huggingface_hub import hf_hub_download

        hf_hub_download(
            repo_id=job["adapter_repo"],
            filename=job["adapter_file"],
            revision=job["adapter_revision"],
            local_dir=job["adapter_dir"],
        )
    _say("load")
    from mflux.models.common.training.runner import TrainingRunner
    from mflux.models.z_image.training_adapter.z_image_training_adapter import ZImageTrainingAdapter

    TrainingRunner.ZIMAGE_TURBO_TRAINING_ADAPTER = str(adapter_file)
    _announce_photos(ZImageTrainingAdapter, int(job["images"]))
    model, training_spec = TrainingRunner.train(config_path=job["config"], resume_path=None)
    _say("save")
    saved = os.path.join(job["work"], "lora.safetensors")
    model.save_lora_adapter(path=saved, training_spec=training_spec)
    shutil.move(saved, job["output"])
    _say("done")


def main():
    with open(_job_file(), encoding="utf-8") as handle:
        job = json.load(handle)
    adapter_file = os.path.join(job["adapter_dir"], job["adapter_file"])
    try:
        _train(job, adapter_file)
    except BaseException as failure:
        _say("error", error="%s: %s" % (type(failure).__name__, failure))
        raise


main()
