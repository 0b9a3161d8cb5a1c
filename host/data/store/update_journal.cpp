#include "host/data/store/update_journal.h"

#include <algorithm>

#include "host/data/store/data_store.h"

namespace qmrt::data {

void UpdateJournal::value_written(const Row& r, int col, Cell before) {
  Entry e;
  e.kind = Entry::Kind::kValue;
  e.id = r.id;
  e.stamp = stamp_;
  e.col = col;
  e.before = std::move(before);
  e.after = r.cell(col);
  entries_.push_back(std::move(e));
}

void UpdateJournal::flags_cleared(Row& r) {
  Entry e;
  e.kind = Entry::Kind::kFlags;
  e.id = r.id;
  e.stamp = stamp_;
  e.status = r.status;
  e.flags.resize(r.ncols);
  for (int c = 1; c <= r.ncols; ++c) e.flags[static_cast<size_t>(c - 1)] = r.cell(c).modified();
  e.original.reset(r.original);
  r.original = nullptr;
  e.sent_form = r.sent_form;
  if (r.nsent > 0) {
    e.sent = std::make_unique<Cell[]>(r.nsent);
    std::copy(r.sent(), r.sent() + r.nsent, e.sent.get());
  }
  if (auto it = store_.learnt_.find(r.id); it != store_.learnt_.end()) e.learnt = it->second;
  entries_.push_back(std::move(e));
}

void UpdateJournal::row_let_go(Row* r) {
  Entry e;
  e.kind = Entry::Kind::kRow;
  e.id = r->id;
  e.stamp = stamp_;
  e.row.reset(r);
  if (auto it = store_.learnt_.find(r->id); it != store_.learnt_.end()) {
    e.learnt = std::move(it->second);
    store_.learnt_.erase(it);
  }
  entries_.push_back(std::move(e));
}

void UpdateJournal::keep(size_t from) {
  if (from < entries_.size()) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(from), entries_.end());
}

void UpdateJournal::undo(size_t from) {
  if (from >= entries_.size()) return;
  DataStore& ds = store_;
  ds.changed();
  for (size_t i = entries_.size(); i-- > from;) {
    Entry& e = entries_[i];
    Row* r = ds.row_by_id(e.id);
    switch (e.kind) {
      case Entry::Kind::kValue:
        // Only what still holds the update's value: an edit made since stays.
        if (r && r->cell(e.col).same_value(e.after)) {
          r->cell(e.col) = e.before;
          ds.find_index_.touch(r->id);
        }
        break;
      case Entry::Kind::kFlags: {
        if (!r) break;
        // A row edited since the flags were cleared keeps its edits, with what
        // it needs saved: a row the database never kept is new again, a changed
        // one is found by the values the database still holds.
        ItemStatus s = e.status;
        if (r->status != ItemStatus::kNotModified && s != ItemStatus::kNewModified) s = r->status;
        ds.set_status(r, s);
        if (e.original || s == ItemStatus::kNewModified) {
          r->drop_original();
          r->original = e.original.release();
        }
        // The database holds again what it held before the save: what the
        // row kept of it then finds the row, not what the save sent.
        r->sent_form = e.sent_form;
        for (int i = 0; i < r->nsent && e.sent; ++i) r->sent()[i] = e.sent[static_cast<size_t>(i)];
        if (e.learnt.empty())
          ds.learnt_.erase(r->id);
        else
          ds.learnt_[r->id] = std::move(e.learnt);
        for (int c = 1; c <= r->ncols; ++c)
          if (e.flags[static_cast<size_t>(c - 1)]) r->cell(c).set_modified(true);
        break;
      }
      case Entry::Kind::kRow: {
        // Back in the delete buffer, unless the store let go of its rows since.
        if (r || e.id < ds.id_base_ || e.id >= ds.next_id_) break;
        Row* back = e.row.release();
        ds.by_id_[static_cast<size_t>(back->id - ds.id_base_)] = back;
        if (!e.learnt.empty()) ds.learnt_[back->id] = std::move(e.learnt);
        ds.insert_into(back, Buffer::kDelete, 0);
        break;
      }
    }
  }
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(from), entries_.end());
}

void UpdateJournal::rolled_back_to(uint64_t stamp, uint64_t unsure) {
  // Rows marked for a save this rollback surely undid are as the server
  // holds them again.
  std::erase_if(unfollowed_, [&](const auto& m) {
    if (m.second < stamp) return false;
    store_.unfollowed_.erase(m.first);
    return true;
  });
  auto first = [&](uint64_t at) {
    return static_cast<size_t>(
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.stamp >= at; }) -
        entries_.begin());
  };
  const size_t from = first(unsure), undone = first(stamp);
  std::vector<std::pair<int32_t, uint64_t>> unsure_rows;
  for (size_t i = from; i < undone; ++i) unsure_rows.emplace_back(entries_[i].id, entries_[i].stamp);
  undo(from);
  for (const auto& [id, at] : unsure_rows)
    if (store_.row_by_id(id) && store_.unfollowed_.insert(id).second) unfollowed_.emplace_back(id, at);
}

void UpdateJournal::transaction_ended(bool kept) {
  watching_ = false;
  // Rolled back whole, the rows are as the server holds them again;
  // committed, what the server holds of the rows marked stays unknown.
  if (!kept)
    for (const auto& m : unfollowed_) store_.unfollowed_.erase(m.first);
  unfollowed_.clear();
  if (kept)
    keep(0);
  else
    undo(0);
}

}  // namespace qmrt::data
