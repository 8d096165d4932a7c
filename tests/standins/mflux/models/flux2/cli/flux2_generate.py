from mflux._standin import main

if __name__ == "__main__":
    main("mflux.models.flux2.cli.flux2_generate")
