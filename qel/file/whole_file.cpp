#include "qel/file/whole_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "host/runtime/array.h"
#include "qel/file/file_blocks.h"
#include "qel/slots.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The runtime's file modes as the file functions take them.
constexpr int16_t kStreamMode = 1;
constexpr int16_t kRead = 0;
constexpr int16_t kWrite = 1;
constexpr int16_t kLockReadWrite = 0;
constexpr int16_t kAppend = 0;
constexpr int16_t kReplace = 1;

constexpr int64_t kLargestLong = std::numeric_limits<int32_t>::max();

bool failed(const Value& rc) { return !rc.is_null() && rc.to_int64() == -1; }
bool negative(const Value& rc) { return !rc.is_null() && rc.to_int64() < 0; }

// The file's size in bytes; -1 when there is no such file. Asked in 64 bits,
// so that a file past the long range is not misread as a shorter one.
int64_t length_of(Script& s, const Value& name) {
  Value n = s.sys("filelength64", name);
  return n.is_null() ? -1 : n.to_int64();
}

Value open_for_reading(Script& s, const Value& name) {
  return s.sys("fileopen", name, Integer(kStreamMode), Integer(kRead));
}

std::string_view part_of(std::string_view whole, int64_t start, int64_t count) {
  auto from = static_cast<size_t>(start - 1);
  if (from >= whole.size()) return {};
  return whole.substr(from, static_cast<size_t>(count));
}

// Writes a text or a blob in blocks. Answers 1, or -1 when the file cannot be
// opened or a block cannot be written. A write ends with the file's close: with
// the runtime's replace mode the new content takes the file's place there, so a
// close that fails is a failed write as well.
void write_blocks(Script& s, const Value& data, uint16_t type) {
  const Value& ab_append = s.arg(3);
  int16_t mode = !ab_append.is_null() && ab_append.as_bool() ? kAppend : kReplace;
  Value li_file = s.sys("fileopen", s.arg(1), Integer(kStreamMode), Integer(kWrite), Integer(kLockReadWrite),
                        Integer(mode));
  if (li_file.is_null() || li_file.to_int64() < 0) return s.answer(Integer(-1));
  std::string_view whole = data.is_null() ? std::string_view() : type == kTypeBlob ? data.blob() : data.str();
  int64_t count = block_count(static_cast<int64_t>(whole.size()));
  int64_t position = 1;
  for (int64_t i = 1; i <= count; ++i) {
    // Data that is one block goes as it is, shared rather than copied.
    Value block = data.is_null()                      ? Null(type)
                  : count == 1 && data.type() == type ? data
                  : type == kTypeBlob                 ? BlobValue(part_of(whole, position, kBlockSize))
                                                      : String(part_of(whole, position, kBlockSize));
    position += kBlockSize;
    if (failed(s.sys("filewrite", li_file, std::move(block)))) {
      s.sys("fileclose", li_file);
      return s.answer(Integer(-1));
    }
  }
  if (failed(s.sys("fileclose", li_file))) return s.answer(Integer(-1));
  s.answer(Integer(1));
}

}  // namespace

void read_blob(Script& s) {
  const Value& as_filename = s.arg(1);
  int64_t ll_length = length_of(s, as_filename);
  // The answer is the file's length: a file longer than a long can count has
  // none to give, and is not read.
  if (ll_length > kLargestLong) return s.answer(Long(-1));
  Value li_file = open_for_reading(s, as_filename);
  if (li_file.is_null() || li_file.to_int64() < 0) return s.answer(Long(-1));
  int64_t count = block_count(ll_length);
  // The blocks gather here and reach the caller's blob once, at the end (or
  // after a failed read, with what was read before).
  std::string data;
  if (ll_length > 0) data.reserve(static_cast<size_t>(ll_length));
  Value lblb_block = BlobValue("");
  for (int64_t i = 1; i <= count; ++i) {
    Value rc = s.sys("fileread", li_file, ref(lblb_block));
    if (failed(rc)) {
      s.sys("fileclose", li_file);
      s.set_arg(2, BlobValue(std::move(data)));
      return s.answer(Long(-1));
    }
    // At the end of the file the read delivers nothing; the block read before
    // is not added a second time.
    if (!negative(rc)) data.append(lblb_block.blob());
  }
  s.sys("fileclose", li_file);
  s.set_arg(2, BlobValue(std::move(data)));
  s.answer(Long(static_cast<int32_t>(ll_length)));
}

void read_texts(Script& s) {
  const Value& as_filename = s.arg(1);
  int64_t ll_length = length_of(s, as_filename);
  Value li_file = open_for_reading(s, as_filename);
  if (li_file.is_null() || li_file.to_int64() < 0) return s.answer(Long(-1));
  int64_t count = block_count(ll_length);
  if (count > kLargestLong) {
    s.sys("fileclose", li_file);
    return s.answer(Long(-1));
  }
  for (int64_t i = 1; i <= count; ++i) {
    // Block i goes into element i: an element the array has keeps its value when
    // the read delivers nothing; a missing one comes into being. The argument is
    // found again for each block: a record found before a call is good only
    // until something copies or changes the array that holds it.
    const Value& as_text = s.arg(2);
    const Value* old = as_text.is_array() ? as_text.array()->get(i) : nullptr;
    Value ls_block = old && !old->is_null() ? *old : String("");
    if (failed(s.sys("fileread", li_file, ref(ls_block)))) {
      s.sys("fileclose", li_file);
      return s.answer(Long(-1));
    }
    s.store_element(s.arg_storage(2), i, std::move(ls_block));
  }
  s.sys("fileclose", li_file);
  s.answer(Long(static_cast<int32_t>(count)));
}

void write_text(Script& s) { write_blocks(s, s.arg(2), kTypeString); }

void write_blob(Script& s) { write_blocks(s, s.arg(2), kTypeBlob); }

namespace {

// The copy as the two calls make it, block by block through one reused block
// instead of the whole file held in a blob (twice, once read and once passed
// on): the same blocks are read from the source, the target is opened only
// once the source is, and a read that fails leaves the target as it was (a
// replacement is dropped). Answers as copy does.
void stream_copy(Script& s) {
  const Value& as_sourcefile = s.arg(1);
  int64_t ll_length = length_of(s, as_sourcefile);
  if (ll_length > kLargestLong) return s.answer(Integer(-1));
  Value li_source = open_for_reading(s, as_sourcefile);
  if (li_source.is_null() || li_source.to_int64() < 0) return s.answer(Integer(-1));
  const Value& ab_append = s.arg(3);
  int16_t mode = !ab_append.is_null() && ab_append.as_bool() ? kAppend : kReplace;
  Value li_target = s.sys("fileopen", s.arg(2), Integer(kStreamMode), Integer(kWrite),
                          Integer(kLockReadWrite), Integer(mode));
  if (li_target.is_null() || li_target.to_int64() < 0) {
    s.sys("fileclose", li_source);
    return s.answer(Integer(-2));
  }
  int64_t count = block_count(ll_length);
  int64_t left = ll_length;
  for (int64_t i = 1; i <= count; ++i) {
    Value lblb_block = BlobValue("");
    Value rc = s.sys("fileread", li_source, ref(lblb_block));
    if (failed(rc)) {
      s.sys("filewrite", li_target, Null(kTypeBlob));  // spoils a replacement: the target stays
      s.sys("fileclose", li_target);
      s.sys("fileclose", li_source);
      return s.answer(Integer(-1));
    }
    if (negative(rc)) continue;  // at the end: nothing more to write
    // A source that is also the target of an append grows while it is read;
    // what lies past its length at the start is the copy's own writing.
    if (mode == kAppend && ll_length > 0 && static_cast<int64_t>(lblb_block.blob().size()) > left)
      lblb_block = BlobValue(lblb_block.blob().substr(0, static_cast<size_t>(std::max<int64_t>(left, 0))));
    left -= static_cast<int64_t>(lblb_block.blob().size());
    if (failed(s.sys("filewrite", li_target, std::move(lblb_block)))) {
      s.sys("fileclose", li_target);
      s.sys("fileclose", li_source);
      return s.answer(Integer(-2));
    }
  }
  s.sys("fileclose", li_source);
  if (failed(s.sys("fileclose", li_target))) return s.answer(Integer(-2));
  s.answer(Integer(1));
}

}  // namespace

void copy(Script& s) {
  // Only this class's reader and writer can see the blob between them.
  if (s.own_body_answers(qel::slot::qel_n_cst_filesrv::of_fileread_blob) &&
      s.own_body_answers(qel::slot::qel_n_cst_filesrv::of_filewrite_blob_3))
    return stream_copy(s);
  Value lblb_data = BlobValue("");
  Value rc = s.call(s.this_ref(), "of_fileread", s.arg(1), ref(lblb_data));
  if (negative(rc)) return s.answer(Integer(-1));
  rc = s.call(s.this_ref(), "of_filewrite", s.arg(2), std::move(lblb_data), s.arg(3));
  if (negative(rc)) return s.answer(Integer(-2));
  s.answer(Integer(1));
}

}  // namespace qel::file
