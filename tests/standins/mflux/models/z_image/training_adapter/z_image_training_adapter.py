"""Stand-in for mflux's Z-Image training adapter: encode_data reads one photo
of the training set (it only notes which), called by the training runner
stand-in with data_id among its keyword arguments."""


class ZImageTrainingAdapter:
    def __init__(self):
        self.encoded = []

    def encode_data(self, data_id, path=None, **kwargs):
        self.encoded.append(data_id)
        return {"data_id": data_id, "path": path}
