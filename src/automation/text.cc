#include "qnagent/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "automation/utf8_decoder.h"
#include "automation/utf8_encoder.h"

namespace qnagent {
namespace {

size_t AsciiPrefix(TextView text) {
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::string ToUtf8(TextView text) {
  // Form bodies, host names and paths are ASCII: their leading ASCII run is
  // narrowed in one loop the compiler vectorises, the rest encoded below.
  const size_t ascii = AsciiPrefix(text);
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
  if (ascii == text.size()) return out;
  out.reserve(ascii + (text.size() - ascii) * 3);
  unsigned char bytes[4];
  for (size_t i = ascii; i < text.size();) {
    out.append(reinterpret_cast<const char*>(bytes),
               automation::EncodeUtf8Character(text, i, bytes));
  }
  return out;
}

namespace automation {
namespace {

// Decodes the sequence that starts `bytes` (not empty, first byte not ASCII)
// at `o`; returns the bytes it took. Returns 0 instead when `bytes` ends
// inside a sequence that is valid so far and `more` bytes may follow.
size_t DecodeSequence(std::string_view bytes, char16_t*& o, bool more) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  // The sequence length each lead byte starts; any other byte is one
  // invalid byte.
  size_t len = 0;
  uint32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
  }
  size_t taken = 1;
  bool ok = len != 0;
  while (ok && taken < len) {
    if (taken >= bytes.size()) {
      if (more) return 0;
      ok = false;
      break;
    }
    const auto b = static_cast<unsigned char>(bytes[taken]);
    // The second byte's range also rules out overlong forms, surrogates
    // and values past U+10FFFF, so a bad sequence is cut where it breaks.
    unsigned char low = 0x80, high = 0xBF;
    if (taken == 1) {
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) {
      ok = false;
      break;
    }
    c = (c << 6) | (b & 0x3F);
    ++taken;
  }
  if (!ok) {
    // A broken or truncated sequence is replaced once; decoding resumes at
    // the byte that broke it.
    *o++ = u'\uFFFD';
    return taken;
  }
  if (c >= 0x10000) {
    c -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(c);
  }
  return len;
}

// Decodes `bytes` at `o`, which has room for one unit per byte (no sequence
// yields more units than it has bytes); returns the bytes taken, all of them
// unless `more` and the last sequence is cut short.
size_t DecodeRun(std::string_view bytes, char16_t*& o, bool more) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Pages are mostly ASCII: eight bytes at a time while none has its high
    // bit set, widened in a loop the compiler vectorises.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (word & 0x8080808080808080u) break;
      for (size_t k = 0; k < 8; ++k) o[k] = static_cast<unsigned char>(bytes[i + k]);
      o += 8;
      i += 8;
    }
    if (i == n) break;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      *o++ = static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    const size_t taken = DecodeSequence(bytes.substr(i), o, more);
    if (taken == 0) break;
    i += taken;
  }
  return i;
}

}  // namespace

void Utf8Decoder::Append(std::string_view bytes) {
  // Room for the worst case, cut back to what was written at the end.
  text_.resize(used_ + pending_size_ + bytes.size());
  char16_t* const begin = text_.data();
  char16_t* o = begin + used_;
  if (pending_size_ != 0) {
    // Completes (or breaks) the sequence the last piece ended inside; the
    // pending bytes are a valid start, so it takes at least all of them.
    char joined[8];
    std::memcpy(joined, pending_, pending_size_);
    const size_t extra = std::min(bytes.size(), sizeof joined - pending_size_);
    std::memcpy(joined + pending_size_, bytes.data(), extra);
    const size_t taken = DecodeSequence(std::string_view(joined, pending_size_ + extra), o, true);
    if (taken == 0) {
      std::memcpy(pending_ + pending_size_, bytes.data(), extra);
      pending_size_ += extra;
      used_ = static_cast<size_t>(o - begin);
      return;
    }
    bytes.remove_prefix(taken - pending_size_);
    pending_size_ = 0;
  }
  const size_t taken = DecodeRun(bytes, o, true);
  pending_size_ = bytes.size() - taken;
  std::memcpy(pending_, bytes.data() + taken, pending_size_);
  used_ = static_cast<size_t>(o - begin);
}

Text Utf8Decoder::Finish() && {
  text_.resize(used_ + pending_size_);
  char16_t* o = text_.data() + used_;
  DecodeRun(std::string_view(pending_, pending_size_), o, false);
  text_.resize(static_cast<size_t>(o - text_.data()));
  return std::move(text_);
}

}  // namespace automation

Text FromUtf8(std::string_view utf8) {
  Text out(utf8.size(), u'\0');
  char16_t* o = out.data();
  automation::DecodeRun(utf8, o, false);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace qnagent
