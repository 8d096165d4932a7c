"""Velto AI MLX image server: one diffusers pipeline kept in memory, served on
127.0.0.1 to the Velto AI backend only.

Every request must carry "Authorization: Bearer <KH_MLX_TOKEN>", must have no
Origin header, and must name 127.0.0.1 or localhost at this port as its Host.
torch and diffusers are imported only when a request needs them, so /health
stays cheap. The process either serves or writes one "KH_MLX_FATAL: " line to
standard error and exits with 4 (missing package), 3 (port in use) or 1.
"""
import base64
import gc
import hmac
import inspect
import io
import os
import socket
import sys
import threading
import time


def fatal(message, code):
    sys.stderr.write("KH_MLX_FATAL: " + message + "\n")
    sys.stderr.flush()
    sys.exit(code)


try:
    import uvicorn
    from fastapi import FastAPI, HTTPException, Request
    from fastapi.responses import JSONResponse
    from pydantic import BaseModel
except ImportError as error:
    fatal("missing package: " + (getattr(error, "name", None) or str(error)), 4)

from typing import Optional

PORT = int(os.environ.get("KH_MLX_PORT", "47712"))
TOKEN = os.environ.get("KH_MLX_TOKEN", "")
try:
    IDLE_UNLOAD_SECONDS = int(os.environ.get("KH_MLX_IDLE_UNLOAD_SECONDS", "600"))
except ValueError:
    IDLE_UNLOAD_SECONDS = 600
IDLE_CHECK_SECONDS = 30
ALLOWED_HOSTS = ("127.0.0.1:%d" % PORT, "localhost:%d" % PORT)

app = FastAPI(title="Velto AI MLX server")

pipeline_lock = threading.RLock()
state = {"pipe": None, "repo": None}
last_activity = [time.monotonic()]

cancel_mark = threading.Event()
count_lock = threading.Lock()
under_way = [0]


class Cancelled(Exception):
    pass


class GenerateRequest(BaseModel):
    prompt: str
    steps: int = 4
    seed: Optional[int] = None
    width: int = 512
    height: int = 512
    negative_prompt: Optional[str] = None
    model_repo: str = "stabilityai/sd-turbo"
    dtype: str = "float16"
    variant: Optional[str] = "fp16"
    guidance: float = 0.0
    cfg_param: str = "guidance_scale"
    disable_safety_checker: bool = False
    local_files_only: bool = False


def access_refusal(headers):
    """The status and detail that refuse a request, or None to serve it."""
    given = headers.get("authorization", "")
    expected = "Bearer " + TOKEN
    if not TOKEN or not hmac.compare_digest(given.encode("utf-8", "replace"), expected.encode("utf-8")):
        return 401, "unauthorized"
    if "origin" in headers:
        return 403, "forbidden"
    if headers.get("host", "") not in ALLOWED_HOSTS:
        return 403, "forbidden"
    return None


@app.middleware("http")
async def check_access(request: Request, call_next):
    refusal = access_refusal(request.headers)
    if refusal is not None:
        return JSONResponse(status_code=refusal[0], content={"detail": refusal[1]})
    return await call_next(request)


def release_pipeline():
    with pipeline_lock:
        if state["pipe"] is None:
            return
        import torch
        state["pipe"] = None
        state["repo"] = None
        gc.collect()
        if torch.backends.mps.is_available():
            torch.mps.empty_cache()


def load_pipeline(repo, dtype, variant, disable_safety_checker, local_files_only):
    if state["pipe"] is not None and state["repo"] == repo:
        return state["pipe"]
    release_pipeline()
    import torch
    from diffusers import AutoPipelineForText2Image
    on_mps = torch.backends.mps.is_available()
    device = "mps" if on_mps else "cpu"
    if not on_mps:
        torch_dtype = torch.float32
    elif dtype == "bfloat16":
        torch_dtype = torch.bfloat16
    else:
        torch_dtype = torch.float16
    kwargs = {"torch_dtype": torch_dtype}
    if local_files_only:
        kwargs["local_files_only"] = True
    if variant:
        kwargs["variant"] = variant
    if disable_safety_checker:
        kwargs["safety_checker"] = None
        kwargs["requires_safety_checker"] = False
    pipe = AutoPipelineForText2Image.from_pretrained(repo, **kwargs)
    pipe = pipe.to(device)
    state["pipe"] = pipe
    state["repo"] = repo
    return pipe


def idle_pass(now):
    """One check of the idle thread: releases the pipeline when it has been
    unused for IDLE_UNLOAD_SECONDS. Answers whether it released one."""
    if IDLE_UNLOAD_SECONDS <= 0 or state["pipe"] is None:
        return False
    if now - last_activity[0] < IDLE_UNLOAD_SECONDS:
        return False
    release_pipeline()
    return True


def idle_loop():
    while True:
        time.sleep(IDLE_CHECK_SECONDS)
        idle_pass(time.monotonic())


@app.get("/health")
def health():
    pipe = state["pipe"]
    idle = None
    if pipe is not None:
        idle = round(time.monotonic() - last_activity[0], 1)
    return {
        "ok": True,
        "model_loaded": pipe is not None,
        "model_repo": state["repo"] if pipe is not None else None,
        "idle_seconds": idle,
        "idle_unload_seconds": IDLE_UNLOAD_SECONDS,
    }


@app.post("/unload")
def unload():
    with pipeline_lock:
        was_loaded = state["pipe"] is not None
        release_pipeline()
    return {"ok": True, "was_loaded": was_loaded}


@app.post("/cancel")
def cancel():
    with count_lock:
        if under_way[0] > 0:
            cancel_mark.set()
            return {"ok": True, "cancelled": True}
    return {"ok": True, "cancelled": False}


def step_hook(pipe, step, timestep, callback_kwargs):
    if cancel_mark.is_set():
        raise Cancelled()
    return callback_kwargs


def render(req):
    with pipeline_lock:
        try:
            if cancel_mark.is_set():
                raise HTTPException(status_code=409, detail="cancelled")
            try:
                pipe = load_pipeline(req.model_repo, req.dtype, req.variant,
                                     req.disable_safety_checker, req.local_files_only)
            except Exception as error:
                release_pipeline()
                state["pipe"] = None
                state["repo"] = None
                raise HTTPException(status_code=500, detail="pipeline init: " + str(error))
            generator = None
            if req.seed is not None:
                import torch
                generator = torch.Generator(device="cpu").manual_seed(req.seed)
            kwargs = {
                "prompt": req.prompt,
                "num_inference_steps": req.steps,
                "width": req.width,
                "height": req.height,
                "generator": generator,
                req.cfg_param: req.guidance,
            }
            if req.negative_prompt:
                kwargs["negative_prompt"] = req.negative_prompt
            try:
                if "callback_on_step_end" in inspect.signature(pipe.__call__).parameters:
                    kwargs["callback_on_step_end"] = step_hook
            except (TypeError, ValueError):
                pass
            if cancel_mark.is_set():
                raise HTTPException(status_code=409, detail="cancelled")
            try:
                result = pipe(**kwargs)
            except Cancelled:
                raise HTTPException(status_code=409, detail="cancelled")
            except HTTPException:
                raise
            except Exception as error:
                raise HTTPException(status_code=500, detail="generate: " + str(error))
        finally:
            last_activity[0] = time.monotonic()
    image = result.images[0]
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return {
        "image_base64": base64.b64encode(buffer.getvalue()).decode("ascii"),
        "width": req.width,
        "height": req.height,
        "steps": req.steps,
        "model_repo": req.model_repo,
    }


@app.post("/generate")
def generate(req: GenerateRequest):
    with count_lock:
        under_way[0] += 1
    try:
        return render(req)
    finally:
        with count_lock:
            under_way[0] -= 1
            if under_way[0] == 0:
                cancel_mark.clear()


def port_is_free(port):
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def main():
    if not port_is_free(PORT):
        fatal("port %d is already in use" % PORT, 3)
    threading.Thread(target=idle_loop, daemon=True).start()
    try:
        uvicorn.run(app, host="127.0.0.1", port=PORT, log_level="warning")
    except KeyboardInterrupt:
        sys.exit(0)
    except BaseException as error:
        if isinstance(error, SystemExit) and not error.code:
            sys.exit(0)
        fatal("server stopped: " + str(error), 1)


if __name__ == "__main__":
    main()
