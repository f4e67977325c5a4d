"""The installed Python module: the sample table bit for bit, the legacy call
and the refusals. Usage: python_host.py EXPECTED_HEX"""
import array
import math
import struct
import sys
import unittest

import rhofac

EXPECTED = None
SAMPLE = (2400.0, 40.0, -2, 194, 40.0, 200.0, 2, -25, 20.0)


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


class SampleTable(unittest.TestCase):
    def test_compute_table_matches_bit_for_bit(self):
        table = rhofac.compute_table(*SAMPLE)
        self.assertEqual((table.records, table.fields), (100, 5))
        self.assertIsInstance(table.values, array.array)
        self.assertEqual([bits(v) for v in table.values], EXPECTED)
        self.assertEqual(bits(table[2, 3]), 0x47309E56)
        self.assertEqual(table.rows()[1][:2], [-2.0, 460.0])

    def test_legacy_call_fills_the_callers_array(self):
        table, ierr = rhofac.call_rhofac(*SAMPLE, 100, 5, ierr=7)
        self.assertEqual(ierr, 7)  # success leaves the flag as it was
        self.assertEqual([bits(v) for v in table], EXPECTED)

    def test_legacy_rejection_sets_ierr_and_keeps_the_array(self):
        table = array.array("f", [1.5] * 500)
        layout = list(SAMPLE)
        layout[8] = 0.0  # DUNIT
        table, ierr = rhofac.call_rhofac(*layout, 100, 5, table=table)
        self.assertEqual(ierr, 1)
        self.assertEqual(set(table), {1.5})

    def test_too_small_array_is_refused(self):
        _, ierr = rhofac.call_rhofac(*SAMPLE, 99, 5)
        self.assertEqual(ierr, 1)

    def test_numpy_when_installed(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("NumPy is not installed")
        array2d = rhofac.compute_table(*SAMPLE).to_numpy()
        self.assertEqual(array2d.shape, (100, 5))
        self.assertEqual(array2d.dtype, numpy.float32)
        self.assertEqual([int(b) for b in array2d.view(numpy.uint32).ravel()], EXPECTED)


class Refusals(unittest.TestCase):
    CASES = [
        ("unit", 8, 0.0, "station unit"),
        ("dipole", 1, math.nan, "dipole length"),
        ("step", 4, 10.0, "shorter than one station unit"),
        ("AB not finite", 0, math.inf, "not finite"),
        ("line spacing NaN", 5, math.nan, "not a number"),
    ]

    def test_each_reason_is_named(self):
        for what, index, value, words in self.CASES:
            with self.subTest(what):
                layout = list(SAMPLE)
                layout[index] = value
                with self.assertRaises(rhofac.RhofacError) as caught:
                    rhofac.compute_table(*layout)
                self.assertIn(words, str(caught.exception))

    def test_layouts_that_would_end_the_process_raise_in_the_legacy_call(self):
        layout = list(SAMPLE)
        layout[0] = math.nan
        with self.assertRaises(rhofac.RhofacError):
            rhofac.call_rhofac(*layout, 100, 5)

    def test_counts_outside_int32(self):
        layout = list(SAMPLE)
        layout[3] = 2 ** 31
        with self.assertRaises(rhofac.RhofacError):
            rhofac.compute_table(*layout)


if __name__ == "__main__":
    with open(sys.argv.pop(1)) as expected:
        EXPECTED = [int(line, 16) for line in expected]
    unittest.main(verbosity=1)
