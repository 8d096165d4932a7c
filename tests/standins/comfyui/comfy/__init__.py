# Marks the stand-in's folder as a ComfyUI folder (main.py beside "comfy").
