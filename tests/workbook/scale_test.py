"""A workbook of 1,048,576 records, one more than a sheet holds below its header: exported
onto two sheets named by their records and imported from both, each program within a
16 MiB address space (and the import within 64 MiB and without a limit), the rows written
and read as a stream.
   scale_test.py SAMPLE_DIR MARKET_INSPECT MARKET_EDIT"""
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbooks import Data  # noqa: E402

sample, inspect, edit = sys.argv[1:4]
RECORDS = 1_048_576

with tempfile.TemporaryDirectory() as work:
    data = Data(work, sample, inspect, edit)
    pairs = data.market()
    with open(f"{work}/Market.Dat", "wb") as market:
        block = pairs * 64  # 10,240 records
        for _ in range(RECORDS // 10240):
            market.write(block)
        market.write(block[:(RECORDS % 10240) * 18])
    done = data.run(inspect, "--xlsx", "all.xlsx", "--all", memory=16)
    assert done.returncode == 0, done
    with zipfile.ZipFile(f"{work}/all.xlsx") as book:
        listed = book.read("xl/workbook.xml").decode()
    assert 'name="records 0-1048574"' in listed and 'name="records 1048575-1048575"' in listed, \
        listed
    # Within 16 and 64 MiB the sheets are read on one thread; without a limit, where the
    # processors allow, in runs parsed on several: each reads every row.
    for memory in (16, 64, None):
        done = data.imports("--dry-run", "--import", "all.xlsx", memory=memory)
        assert done.returncode == 0 and b"0 would change, 1048576 already hold" in done.stdout, \
            (memory, done)
print("1,048,576 records exported onto two sheets and imported within 16 MiB")
