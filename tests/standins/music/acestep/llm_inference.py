from acestep import behaviour


class LLMHandler:
    def initialize(self, checkpoint_dir, lm_model_path, backend, device):
        failed = behaviour().get("lm_fail")
        if failed:
            return failed, False
        return "loaded " + lm_model_path, True
