"""Model file writer for tests, benchmarks and the demo (numpy only)."""
from .model import (DECODER_TYPES, DP_TYPES, WrittenModel, preset, preset_names, tiny,
                    write_model)
from .stream import ModelStream, conv1d_stored, conv1d_transposed_stored
from . import blocks, malformed

__all__ = ["DECODER_TYPES", "DP_TYPES", "WrittenModel", "ModelStream", "blocks", "malformed",
           "preset", "preset_names", "tiny", "write_model", "conv1d_stored",
           "conv1d_transposed_stored"]
