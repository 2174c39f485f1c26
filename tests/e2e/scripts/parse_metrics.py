"""Reads Prometheus text from standard input with the client library's own
parser and prints one line per sample: name{label=value,...} value.
Exits 1 when the text does not parse."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        for family in text_string_to_metric_families(text):
            print(f"family {family.name} {family.type}")
            for sample in family.samples:
                labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
                print(f"{sample.name}{{{labels}}} {sample.value:g}")
    except Exception as error:  # the parser raises ValueError and friends
        print(f"parse error: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
