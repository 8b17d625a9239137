"""Entry point of the host command wrappers under the host root."""
import sys

from . import renderers
from .model import read_live_model
from .renderers.command_timing import wait_before_output


def main(name, model_path, args):
    try:
        model = read_live_model(model_path)
    except (OSError, ValueError) as e:
        sys.stderr.write(f"{name}: cannot read the host model {model_path}: {e}\n")
        return 1
    wait_before_output(model, name, args)
    out, err, status = renderers.run(name, model, args)
    if isinstance(out, bytes):  # a device's bytes (dd), not text
        sys.stdout.flush()
        sys.stdout.buffer.write(out)
    else:
        sys.stdout.write(out)
    sys.stderr.write(err)
    return status
