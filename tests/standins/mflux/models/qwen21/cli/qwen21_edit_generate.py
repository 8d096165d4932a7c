from mflux._standin import main

if __name__ == "__main__":
    main("mflux.models.qwen21.cli.qwen21_edit_generate")
