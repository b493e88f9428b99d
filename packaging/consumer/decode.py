"""Decodes a PDM file with the installed Python package and prints what
pdmdec prints: one line per frame, the channels separated by a tab.

    python3 decode.py CAPTURE [INPUT_FORMAT [CHANNELS]]
"""
import sys

import numpy as np

import pdmdec

path = sys.argv[1]
input_format = sys.argv[2] if len(sys.argv) > 2 else "text"
channels = int(sys.argv[3]) if len(sys.argv) > 3 else 1
samples = pdmdec.decode(path, input_format=input_format, channels=channels)
np.savetxt(sys.stdout, pdmdec.to_int32(samples), fmt="%d", delimiter="\t")
