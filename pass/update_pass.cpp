#include "pass/update_pass.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/file_names.h"
#include "market/market_file.h"
#include "runtime/failure.h"
#include "runtime/record_file.h"

namespace app {
namespace {

using runtime::CheckIo;
using runtime::Location;
using runtime::RecordFile;
using runtime::RunError;
using runtime::Status;

// Runs one arithmetic step; its failure is reported at the given point.
template <typename Step>
auto At(std::uint16_t point, std::uint16_t record, Step step) {
  try {
    return step();
  } catch (const RunError& error) {
    throw RunError(error.Code(), Location{point, record});
  }
}

}  // namespace

bool EarnsBonus(std::int16_t firstQualifier, std::int16_t secondQualifier) noexcept {
  return std::int32_t{firstQualifier} >= FirstThreshold &&
         std::int32_t{secondQualifier} >= SecondThreshold;
}

Real6 NewAmount(Real6 amount, bool bonus, std::uint16_t record) {
  using runtime::Add;
  using runtime::FromInt32;
  using runtime::Multiply;
  using runtime::RoundToInt32;
  const Real6 growth = At(Point::GrowthMultiply, record, [&] { return Multiply(Growth, amount); });
  const Real6 grown = At(Point::GrowthAdd, record, [&] { return Add(growth, amount); });
  const Real6 whole = FromInt32(At(Point::Rounding, record, [&] { return RoundToInt32(grown); }));
  if (!bonus) {
    return whole;
  }
  return At(Point::BonusAdd, record, [&] { return Add(FromInt32(BonusAmount), whole); });
}

std::uint16_t OpenPoint(market::OpenStep step) noexcept {
  return step == market::OpenStep::Open   ? Point::MarketOpen
         : step == market::OpenStep::Lock ? Point::MarketLock
                                          : Point::MarketRecover;
}

namespace {

// One record the pass reaches: its bytes as read and as the pass writes them.
struct PlannedRecord {
  MarketRecord stored;
  MarketRecord updated;
};

// The steps of a pass. The records are read and their new amounts worked out first, up
// to the first failure; the old and new amounts go into the pass's undo record beside
// "Market.Dat", synced with its directory entry; then the records are written, each
// whole, with Ctrl-C marking the record ended early; after the sync of "Market.Dat" one
// synced write marks it finished. It stays until the next pass replaces it, for an undo
// of the pass on request.
class Pass {
 public:
  Pass(runtime::Platform& platform, std::string directory)
      : platform_(platform),
        directory_(std::move(directory)),
        layer_(platform, "market-update"),
        market_(platform),
        zoData_(platform),
        undo_(platform) {}

  void Run();
  // The records from 0 that stay updated as the pass stands now.
  [[nodiscard]] std::size_t Updated() const noexcept { return updated_; }
  // Whether the reading stopped at the end of a file of whole records.
  [[nodiscard]] bool EndOfFiles() const noexcept {
    return endOfFiles_ && updated_ != 0 && updated_ == planned_.size();
  }
  [[nodiscard]] const std::string& Account() const noexcept { return account_; }

 private:
  void OpenMarket();
  void Plan();
  void WriteUndoRecord();
  void WriteRecords();
  void Finish();
  void PutBackOldAmounts();
  [[nodiscard]] bool AtEndOfFile(const RunError& error) const noexcept;
  void RecordInHistory();

  runtime::Platform& platform_;
  std::string directory_;
  market::MarketFile layer_;
  RecordFile market_;
  RecordFile zoData_;
  market::UndoRecordReader undo_;  // the pass's record in place, for its mark
  market::ChangeRecorder history_{market::ChangeKind::Pass};  // the records it changes
  std::vector<PlannedRecord> planned_;
  std::optional<RunError> stop_;  // the failure that ends the reading, if any
  std::size_t updated_ = 0;       // the records from 0 written, and not to be put back
  bool endOfFiles_ = false;
  std::string account_;  // a refusal's own account, for the note on a terminal
};

// Opens "Market.Dat" through the market layer, which rolls back a change cut off first,
// and hands it, locked, to the record file.
void Pass::OpenMarket() {
  if (const auto failure = layer_.Open(directory_, market::Use::Write)) {
    // Failures the error line cannot explain: a refusal's own next step, for a person, takes
    // the place of the table's. Which undo record is damaged goes to a script's log too, as
    // it always has; a terminal reads it once, in the line that explains the status.
    const bool damaged = failure->status == runtime::ErrorCode::DamagedUndoRecord;
    if (runtime::NamesItsOwnNextStep(*failure)) {
      account_ = market::Printable(failure->what);
    }
    if (damaged && !platform_.StandardErrorIsTerminal()) {
      layer_.Note(account_);
    }
    throw RunError(failure->status, Location{OpenPoint(layer_.FailedAt()), 0});
  }
  market_.Adopt(std::move(layer_.File()), layer_.Name(), MarketRecord::Size);
}

// Reads the records and works out their new amounts until the first that fails.
void Pass::Plan() {
  try {
    CheckIo(zoData_.Open(market::PathIn(directory_, market::ZoDataFileName), ZoDataRecord::Size),
            {Point::ZoDataOpen, 0});
    ZoDataRecord zoDataRecord;
    planned_.reserve(RecordCount);
    for (std::int16_t index = 0; index < RecordCount; ++index) {
      const auto record = static_cast<std::uint16_t>(index);
      PlannedRecord planned;
      CheckIo(market_.Seek(index), {Point::MarketSeekRead, record});
      CheckIo(market_.Read(planned.stored.Bytes()), {Point::MarketRead, record});
      CheckIo(zoData_.Seek(index), {Point::ZoDataSeek, record});
      CheckIo(zoData_.Read(zoDataRecord.Bytes()), {Point::ZoDataRead, record});
      const bool bonus = EarnsBonus(zoDataRecord.FirstQualifier(), zoDataRecord.SecondQualifier());
      planned.updated = planned.stored;
      planned.updated.SetAmount(NewAmount(planned.stored.Amount(), bonus, record));
      planned_.push_back(planned);
    }
  } catch (const RunError& error) {
    stop_ = error;
    endOfFiles_ = AtEndOfFile(error);
  }
}

// A short read that moved no byte of its record: the file holds whole records only, and
// the pass has read them all.
bool Pass::AtEndOfFile(const RunError& error) const noexcept {
  if (error.Code() != runtime::ErrorCode::ShortRead || planned_.empty()) {
    return false;
  }
  const Location where = error.Where();
  const std::uint32_t start = static_cast<std::uint32_t>(where.record);
  return (where.point == Point::MarketRead && market_.Position() == start * MarketRecord::Size) ||
         (where.point == Point::ZoDataRead && zoData_.Position() == start * ZoDataRecord::Size);
}

void Pass::WriteUndoRecord() {
  const std::string name = layer_.UndoName(market::UndoKind::Pass);
  const Location where{Point::PassUndo, 0};
  market::UndoRecordWriter writer(platform_);
  const auto note = [this](std::string_view text) { layer_.Note(text); };
  if (const auto failure =
          writer.Begin(name, market::UndoKind::Pass, layer_.Size(), market_.Handle(), note)) {
    if (failure->namesNextStep) {
      account_ = market::Printable(failure->what);
    }
    throw RunError(failure->status, where);
  }
  history_.Reserve(planned_.size());
  for (std::size_t index = 0; index < planned_.size(); ++index) {
    market::UndoEntry entry{index, planned_[index].stored.Amount().ToBytes(),
                            planned_[index].updated.Amount().ToBytes()};
    if (const auto failure = writer.Append(entry)) {
      throw RunError(failure->status, where);
    }
    history_.AddChanged(entry);  // for the history, once the pass is committed
  }
  if (const auto failure = writer.Seal()) {
    throw RunError(failure->status, where);
  }
  CheckIo(undo_.Open(name, runtime::Access::ReadWrite), where);
}

// Each record whole; a failure keeps the records before it, synced, and marks the undo
// record ended early so that nothing rolls them back. When that sync fails, nobody knows
// what reached the disk: the old amounts go back instead.
void Pass::WriteRecords() {
  platform_.MarkOnInterrupt(market_.Handle(), undo_.File().Get(), market::UndoLayout::StateOffset,
                            undo_.StateByte(market::UndoState::EndedEarly));
  try {
    for (std::size_t index = 0; index < planned_.size(); ++index) {
      const auto record = static_cast<std::uint16_t>(index);
      const PlannedRecord& planned = planned_[index];
      CheckIo(market_.Seek(static_cast<std::int32_t>(index)), {Point::MarketSeekWrite, record});
      CheckIo(market_.Write(planned.updated.Bytes(), planned.stored.Bytes()),
              {Point::MarketWrite, record});
      updated_ = index + 1;
    }
  } catch (const RunError&) {
    platform_.ClearInterruptMark();
    // The status of the failure stands whatever the sync and the mark say.
    if (market_.Sync() != 0) {
      PutBackOldAmounts();
    } else if (!undo_.Mark(market::UndoState::EndedEarly)) {
      layer_.Note("the pass stopped part-way; the records it wrote before the failure stay");
    }
    throw;
  }
}

// The records on the disk, then the mark that finishes the pass: one synced write.
// The finished mark taken back before any old amount goes back, as in
// MarketFile::ApplyChange (why the two stay apart: PutBackOldAmounts).
void Pass::Finish() {
  if (const Status synced = market_.Sync(); synced != 0) {
    platform_.ClearInterruptMark();
    const RunError failure(synced, Location{Point::MarketSync, 0});
    PutBackOldAmounts();
    throw failure;
  }
  if (const auto failure = undo_.Mark(market::UndoState::Finished)) {
    platform_.ClearInterruptMark();
    const RunError error(failure->status, Location{Point::PassUndo, 0});
    // The finished mark may be in the system's cache, not on the disk: it is taken back,
    // synced, before any old amount goes back, so that no power cut can leave a record
    // that says finished over the old amounts. Until then the new amounts stand, synced.
    if (undo_.MarkWritten() && undo_.Mark(market::UndoState::Applying)) {
      updated_ = 0;
      layer_.Note("the pass's records are on the disk, but " + market::Printable(undo_.Name()) +
                  " could not be marked finished; it may still say the pass is cut off, and "
                  "the next run of market-update or market-edit then puts the old amounts back");
      throw error;
    }
    PutBackOldAmounts();
    throw error;
  }
  platform_.ClearInterruptMark();
}

// After a failure that leaves the pass unfinished: the old amounts go back and are synced,
// and only then does the record say so. Should either fail, the record stays as it is in
// place, cut off, and the next program that opens "Market.Dat" rolls the pass back.
// The steps are those of MarketFile::PutBack after a failed edit, kept apart on purpose:
// the pass puts back the records it holds in memory, each written whole, where an edit,
// which holds none, reads the amounts back from its undo record and checks them. Going
// through the record here would add that reading among the writes whose order keeps the
// files safe, for a failure that the records in memory already answer.
void Pass::PutBackOldAmounts() {
  updated_ = 0;  // now, or by the next program
  bool back = true;
  for (std::size_t index = 0; back && index < planned_.size(); ++index) {
    const PlannedRecord& planned = planned_[index];
    back = market_.Seek(static_cast<std::int32_t>(index)) == 0 &&
           market_.Write(planned.stored.Bytes(), planned.updated.Bytes()) == 0;
  }
  if (back && market_.Sync() == 0) {
    static_cast<void>(undo_.Mark(market::UndoState::RolledBack));
    layer_.Note("the pass failed and was put back: " + market::Printable(layer_.Name()) +
                " holds the amounts from before it, on the disk; run market-update again once "
                "the failure is mended");
    return;
  }
  layer_.Note("the pass failed and its old amounts could not be made sure on the disk: " +
              market::Printable(undo_.Name()) +
              " keeps them, and the next run of "
              "market-update or market-edit puts them back");
}

// The records the pass changed, into the history beside "Market.Dat", once committed. A
// failure ends the run with its status, though the pass is done: the note says not to run
// it again.
void Pass::RecordInHistory() {
  if (const auto failure = layer_.RecordChange(history_, market_.Handle())) {
    layer_.Note(market::Printable(failure->what) +
                " (the pass is done and on the disk: do not run market-update again for it)");
    throw RunError(failure->status, Location{Point::History, 0});
  }
}

void Pass::Run() {
  OpenMarket();
  Plan();
  if (!planned_.empty()) {
    WriteUndoRecord();
    WriteRecords();
    Finish();
    if (!stop_) {  // a pass that stopped keeps its undo record only: nothing more is read
      RecordInHistory();
    }
  }
  if (stop_) {
    throw *stop_;
  }
  if (undo_.File().IsOpen()) {
    static_cast<void>(undo_.File().Close());  // its mark is synced: nothing can be lost
  }
  CheckIo(zoData_.Close(), {Point::ZoDataClose, 0});
  CheckIo(market_.Close(), {Point::MarketClose, 0});
}

}  // namespace

void UpdatePass(runtime::Platform& platform, const std::string& directory) {
  Pass(platform, directory).Run();
}

void UpdatePass(runtime::Platform& platform, const std::string& directory, PassLeft& left) {
  Pass pass(platform, directory);
  try {
    pass.Run();
  } catch (...) {
    left.updated = pass.Updated();
    left.endOfFiles = pass.EndOfFiles();
    left.account = pass.Account();
    throw;
  }
}

}  // namespace app
