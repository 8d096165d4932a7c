from mflux._standin import main

if __name__ == "__main__":
    main("mflux.models.z_image.cli.z_image_turbo_generate")
