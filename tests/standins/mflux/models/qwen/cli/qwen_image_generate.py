from mflux._standin import main

if __name__ == "__main__":
    main("mflux.models.qwen.cli.qwen_image_generate")
