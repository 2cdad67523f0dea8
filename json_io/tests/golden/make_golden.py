#!/usr/bin/python3
"""Writes the golden files of the JSON writer test.

For every case, NAME.in.json holds JSON text as another program might write it, and NAME.out.json
what Python's json.dump(obj, f, indent=4) writes after reading it. Run with Debian's Python:
    /usr/bin/python3 json_io/tests/golden/make_golden.py
"""
import json
import os

CASES = {
    "nesting": '{"a": {"b": [1, [2, []], {}], "c": {}}, "d": [], "e": [[[]]], "f": {"g": {"h": null}}}',
    "member_order": '{"zeta": 1, "alpha": 2, "mid": {"y": true, "x": false}}',
    "strings": '["plain", "caf\\u00e9", "\\u20ac uro", "\\ud83d\\ude00 and \\ud834\\udd1e",'
               ' "\\u0001\\u001f\\t\\n\\r\\b\\f", "\\u007f", "quote \\" back \\\\ slash /",'
               ' "\\u00e9\\u0301 \\u4e2d\\u6587", ""]',
    "raw_utf8": '{"Pat \u00f1-07": "\u03a8-12 \U0001F9EC", "\u00e9t\u00e9": ["\u2603"]}',
    "numbers": '[2.50, 1e-05, 0.0001, 0.00012, 1e15, 1e16, 123456789012345.6, 0.1, -0.0, 1.0, 100,'
               ' -5, 0, 5e-324, 1.7976931348623157e308, 1E2, 3.5e-05, 0.25, 12345678901234567.0,'
               ' 9223372036854775807, -9223372036854775808, 18446744073709551615]',
    "top_level_string": '"only \\u00fc"',
    "top_level_number": '0.5',
    "empty_object": '{}',
    "empty_array": '[]',
    "dataset_log": '{"uploaded": {"A": {"display": "A b", "withUploaded": true}}, "version": 3,'
                   ' "settings": {"ratio": 2.50, "names": ["x", "y"], "none": {}}}',
    # What Python writes for floats that are not finite, what it reads beyond a double's range,
    # and integers of any size.
    "python_numbers": '[NaN, Infinity, -Infinity, 1e999, -1E999, 1e-400, -1e-400, -0, -0.0,'
                      ' 123456789012345678901234567890, 18446744073709551616,'
                      ' -9223372036854775809, -123456789012345678901234567890.5, 1e22,'
                      ' {"n": [NaN]}]',
    # Unpaired surrogates, among them escaped bytes (U+DC80 to U+DCFF) that would form a character
    # or a three-byte surrogate form if taken as raw bytes, in names and in values.
    "lone_surrogates": '{"Caf\\udce9": {"display": "Caf\\udce9 study"},'
                       ' "\\ud800": ["\\udc00", "\\udbff\\udbff", "x\\udfff", "\\udc7f"],'
                       ' "bytes": ["\\udcc3\\udca9", "\\udced\\udca0\\udc80", "\\udcff\\udc80",'
                       ' "\\udce2\\udc82\\udcac\\udc80", "\\udcf0\\udc9f\\udc98\\udc80",'
                       ' "\\udce9\\u00e9\\udce9", "\\udce9\\ud800\\udce9"],'
                       ' "pair": "\\ud83d\\ude00", "\\udc80": "\\udbff"}',
    # Members repeated: the first place, the last value.
    "repeated_names": '{"a": 1, "b": 2, "a": {"c": 3}}',
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in CASES.items():
        with open(os.path.join(here, name + ".in.json"), "w", encoding="utf-8") as f:
            f.write(text)
        value = json.loads(text)
        with open(os.path.join(here, name + ".out.json"), "w", encoding="utf-8") as f:
            json.dump(value, f, indent=4)


if __name__ == "__main__":
    main()
