from acestep import behaviour


class AceStepHandler:
    def initialize_service(self, project_root, config_path, device, use_mlx_dit):
        failed = behaviour().get("load_fail")
        if failed:
            return failed, False
        return "loaded " + config_path, True
