"""Entry point of the host command wrappers under the host root."""
import sys

from . import renderers
from .model import read_live_model


def main(name, model_path, args):
    try:
        model = read_live_model(model_path)
    except (OSError, ValueError) as e:
        sys.stderr.write(f"{name}: cannot read the host model {model_path}: {e}\n")
        return 1
    out, err, status = renderers.run(name, model, args)
    sys.stdout.write(out)
    sys.stderr.write(err)
    return status
