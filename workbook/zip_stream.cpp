/*
 * Writes a zip archive to a sink in one forward pass. StartEntry writes a local header and starts
 * the deflater, appended data comes back compressed through Put, and EndEntry writes the CRC and
 * sizes that are known only then. Finish turns the remembered entries into the central directory.
 * Headers and compressed data alike go through Put, so offset_ gives the position of each record.
 * The first failure is kept, and after it nothing more reaches the sink.
 */
#include "workbook/zip_stream.h"

#include <limits>

namespace workbook {
namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t DataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint16_t VersionNeeded = 20;  // deflate
// Bit 3 of the general purpose flags: the CRC and sizes follow the data. Local and central headers
// both carry it.
constexpr std::uint16_t SizesAfterData = 0x0008;
constexpr std::uint16_t DeflateMethod = 8;
// 1980-01-01 00:00, the earliest time a zip can carry: the same bytes from every run.
constexpr std::uint16_t DosTime = 0;
// Day in bits 0 to 4, month from bit 5, years since 1980 from bit 9: 33 is January 1st, 1980.
constexpr std::uint16_t DosDate = (1 << 5) | 1;

// A record's fields, little-endian, as the zip format lays them out.
class Record {
 public:
  Record& U16(std::uint64_t value) { return Bytes(value, 2); }
  Record& U32(std::uint64_t value) { return Bytes(value, 4); }
  Record& Text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

 private:
  // Lowest byte first: LocalHeaderSignature goes out as 50 4b 03 04. Bits above count bytes are
  // dropped silently, so sizes and offsets are held to the limit before they get here.
  Record& Bytes(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

ZipStream::ZipStream(ByteSink& sink, Compression compression, std::uint64_t limit)
    : sink_(sink),
      limit_(limit),
      deflate_([this](std::span<const std::uint8_t> bytes) { return Put(bytes); },
               compression.workers, compression.chunkSize) {}

void ZipStream::Fail(std::string what) {
  // A later failure is often just the result of the first, as when the deflater stops because Put
  // returned false, so it must not replace the cause.
  if (!failure_) {
    failure_ = std::move(what);
  }
}

bool ZipStream::Put(std::span<const std::uint8_t> bytes) {
  // Checked before writing: with a limit of 100 and 90 bytes written, 10 more pass and 11 are
  // refused with none of them sent.
  if (failure_ || !WithinLimit(offset_ + bytes.size(), "the workbook")) {
    return false;
  }
  if (const runtime::Status status = sink_.Write(bytes); status != 0) {
    Fail("a write failed (" + std::to_string(status) + ": " +
         std::string(runtime::Meaning(status)) + ")");
    return false;
  }
  offset_ += bytes.size();
  return true;
}

bool ZipStream::WithinLimit(std::uint64_t bytes, std::string_view what) {
  if (bytes > limit_) {
    Fail(std::string(what) + " would pass the " + std::to_string(limit_) +
         " bytes that a zip file without zip64 can hold");
  }
  // False after any earlier failure too, not just when this count is too large.
  return !failure_;
}

void ZipStream::StartEntry(std::string_view name) {
  if (failure_) {
    return;
  }
  // The end record counts entries in 16 bits: 65535 fit, and one more would be written as 0.
  if (entries_.size() == std::numeric_limits<std::uint16_t>::max()) {
    Fail("the workbook would hold more entries than a zip file without zip64 can list");
    return;
  }
  // offset_ must be taken before the header is written, as the central directory points to the
  // header's first byte.
  entries_.push_back({std::string(name), offset_, {}});
  PutRecord(Record()
                .U32(LocalHeaderSignature)
                .U16(VersionNeeded)
                .U16(SizesAfterData)
                .U16(DeflateMethod)
                .U16(DosTime)
                .U16(DosDate)
                .U32(0)  // the CRC and both sizes come in the data descriptor
                .U32(0)
                .U32(0)
                .U16(name.size())
                .U16(0)
                .Text(name)
                .Bytes());
  deflate_.Start();
}

void ZipStream::EndEntry() {
  if (failure_) {
    return;
  }
  // The descriptor must directly follow the compressed data, so the deflater is finished before it
  // is written.
  const std::optional<Deflated> data = deflate_.Finish();
  if (!data) {
    Fail("compressing " + entries_.back().name + ": " + deflate_.Error());
    return;
  }
  const std::string& name = entries_.back().name;
  // Both are checked, since well-packed data can pass the limit unpacked while its compressed
  // bytes stay far below it.
  if (!WithinLimit(data->size, name) || !WithinLimit(data->compressed, name)) {
    return;
  }
  entries_.back().data = *data;
  PutRecord(Record()
                .U32(DataDescriptorSignature)
                .U32(data->crc)
                .U32(data->compressed)
                .U32(data->size)
                .Bytes());
}

std::optional<std::string> ZipStream::Finish() {
  // After a failure Put refuses every record below, so the loop needs no check of its own.
  const std::uint64_t start = offset_;
  for (const Entry& entry : entries_) {
    PutRecord(Record()
                  .U32(CentralHeaderSignature)
                  .U16(VersionNeeded)  // made by: MS-DOS attributes, version 2.0
                  .U16(VersionNeeded)
                  .U16(SizesAfterData)
                  .U16(DeflateMethod)
                  .U16(DosTime)
                  .U16(DosDate)
                  .U32(entry.data.crc)
                  .U32(entry.data.compressed)
                  .U32(entry.data.size)
                  .U16(entry.name.size())
                  .U16(0)  // extra field
                  .U16(0)  // comment
                  .U16(0)  // disk
                  .U16(0)  // internal attributes
                  .U32(0)  // external attributes
                  .U32(entry.offset)
                  .Text(entry.name)
                  .Bytes());
  }
  // Taken before the end record goes out, which is not part of the directory's size.
  const std::uint64_t size = offset_ - start;
  PutRecord(Record()
                .U32(EndSignature)
                .U16(0)  // this disk
                .U16(0)  // the disk of the directory
                .U16(entries_.size())
                .U16(entries_.size())
                .U32(size)
                .U32(start)
                .U16(0)  // comment
                .Bytes());
  return failure_;
}

}  // namespace workbook
