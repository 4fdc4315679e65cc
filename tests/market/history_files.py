"""A history beside "Market.Dat" laid out by hand, as its layout is documented: segments of
checksummed entries, each chained to the one before, filled to about a size.
   write_history(folder, changes, size): changes(sequence) gives each change's
   (kind, [(record, old bytes, new bytes)], the pass an undo put back); each segment takes
   entries up to size bytes, as many as fit, "Market.Dat.history.1" first, then
   "Market.Dat.history"."""
import struct

FNV_OFFSET = 14695981039346656037
FNV_PRIME = 1099511628211
MASK = (1 << 64) - 1


def fnv_bytes(hash_, data):
    for byte in data:
        hash_ = ((hash_ ^ byte) * FNV_PRIME) & MASK
    return hash_


def fnv_words(hash_, data):
    whole = len(data) // 8 * 8
    for (word,) in struct.iter_unpack("<Q", data[:whole]):
        hash_ = ((hash_ ^ word) * FNV_PRIME) & MASK
    if whole < len(data):
        hash_ = ((hash_ ^ int.from_bytes(data[whole:], "little")) * FNV_PRIME) & MASK
    return hash_


def segment_header(salt, first):
    head = b"MKTHIST1" + struct.pack("<QQ", salt, first)
    return head + struct.pack("<Q", fnv_bytes(FNV_OFFSET, head))


def entry(sequence, prev, salt, time, kind, records, file_length, undid=0):
    body = struct.pack("<qBB6xQQQQ", time, ord(kind), 0, undid, file_length, len(records),
                       len(records))
    body += b"".join(struct.pack("<Q", record) + old + new for record, old, new in records)
    length = (32 + len(body) + 8 + 7) // 8 * 8
    body += bytes(length - 8 - 32 - len(body)) + struct.pack("<I", length) + b"MKTE"
    head = b"MKTH" + struct.pack("<IQQ", length, sequence, prev)
    checksum = fnv_words(fnv_words(salt, head[4:24]), body)
    return head + struct.pack("<Q", checksum) + body, checksum


def write_history(folder, changes, size, file_length, time=1_800_000_000):
    """Returns the number of changes written."""
    sequence = 1
    for name in ("Market.Dat.history.1", "Market.Dat.history"):
        salt = (0x9E3779B97F4A7C15 * sequence) & MASK
        pieces = [segment_header(salt, sequence)]
        written, prev = 32, salt
        while True:
            kind, records, undid = changes(sequence)
            bytes_, checksum = entry(sequence, prev, salt, time + sequence, kind, records,
                                     file_length, undid)
            if written + len(bytes_) > size:
                break
            pieces.append(bytes_)
            prev = checksum
            written += len(bytes_)
            sequence += 1
        with open(f"{folder}/{name}", "wb") as out:
            out.write(b"".join(pieces))
    return sequence - 1
