"""What the Python tools share: the device's layout as its program has it (device_layout), a
simulated device folder (device_folder, disc_copy), WAV samples (wav_samples) and whether each
prompt the device started was heard in a recording (heard)."""
