from mflux._standin import main

if __name__ == "__main__":
    main("mflux.models.seedvr2.cli.seedvr2_upscale")
