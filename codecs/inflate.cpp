// The inflate decoder's careful path: block headers, the Huffman codes of
// each block, and a byte-wise bit reader that decodes every stream on its
// own. The fast loop (inflate_fast.cpp) takes the bulk of a block off it.
#include "codecs/inflate.h"

#include "codecs/inflate_fast.h"

uint8_t* InflateWindow;
InflateStateRecord InflateState;

namespace {

const uint16_t BitMask[PEEK_MAX_BITS + 1] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                             0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Literal/length codes 257..287; 286 and 287 get op 99 (invalid).
constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint16_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum : uint32_t {
  // The length symbols that carry a base (257..285); the literal/length
  // symbols of a dynamic code and of the fixed one (286 and 287 unused);
  // the distance symbols.
  LENGTH_CODES = 29,
  DYNAMIC_LITERAL_CODES = 257 + LENGTH_CODES,
  FIXED_LITERAL_CODES = 288,
  DISTANCE_CODES = 30,
};

// The block types of the block header's two bits.
enum : uint32_t { BLOCK_STORED = 0, BLOCK_FIXED = 1, BLOCK_DYNAMIC = 2 };

// The largest of the first n values of a table.
constexpr uint32_t Largest(const uint16_t* v, uint32_t n) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (v[i] > m) m = v[i];
  return m;
}
static_assert(Largest(LengthExtra, LENGTH_CODES) == MAX_LENGTH_EXTRA &&
                  Largest(DistanceExtra, DISTANCE_CODES) == MAX_DISTANCE_EXTRA,
              "the extra-bit bounds are those of the tables");

// Makes the next input byte the cell's, pulling from the source when the
// last pull is used up. Returns false at the end of the input and leaves
// the cell as it was.
inline bool FetchByte() {
  InflateStateRecord& s = InflateState;
  if (!s.inLeft) {
    const uint8_t* data;
    const uint32_t got = s.source->pull(s.source, &data);
    if (!got) return false;
    s.inNext = data;
    s.inLeft = got;
  }
  --s.inLeft;
  s.byteCell = *s.inNext++;
  return true;
}

// The bit reader: working copies of the bit buffer and count, as each
// routine takes them from InflateState and stores them back.
struct BitReader : HeldBits {
  uint32_t pastEnd;

  void Load() {
    buf = InflateState.bitBuffer;
    cnt = InflateState.bitCount;
    pastEnd = InflateState.pastEnd;
  }
  void Store() const {
    InflateState.bitBuffer = buf;
    InflateState.bitCount = static_cast<uint16_t>(cnt);
    InflateState.pastEnd = static_cast<uint16_t>(pastEnd);
  }
  // Fetches whole bytes until n bits are held. After the end of the input
  // the cell keeps its last value and still counts as 8 bits; those bits may
  // be looked at, but consuming them is caught by Overrun.
  void Need(uint32_t n) {
    while (cnt < n) {
      if (!FetchByte()) pastEnd += 8;
      buf |= static_cast<uint32_t>(static_cast<uint8_t>(InflateState.byteCell)) << cnt;
      cnt += 8;
    }
  }
  // The next n bits (n <= PEEK_MAX_BITS), fetched but not consumed.
  uint32_t Peek(uint32_t n) {
    Need(n);
    return buf & BitMask[n];
  }
  void Drop(uint32_t n) {
    buf >>= n;
    cnt -= n;
  }
  uint32_t Field(uint32_t n) {
    uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  bool Overrun() const { return cnt < pastEnd; }
  // Decodes a code: returns its final slot with its bits already dropped,
  // or null for an invalid code.
  const HuffEntry* Decode(const HuffEntry* t, int lookup) {
    uint32_t width = static_cast<uint32_t>(lookup);
    const HuffEntry* e = HuffFollow(t + Peek(width), *this, width);
    if (e) Drop(e->bits);
    return e;
  }
};

// Hands the first count bytes of the window to the sink (none: nothing).
void FlushWindow(uint32_t count) {
  if (count) InflateState.sink->push(InflateState.sink, InflateWindow, count);
}

// Stores one byte of output at the window position, handing the window over
// when it wraps.
inline uint32_t PutByte(uint32_t wp, uint8_t b) {
  InflateWindow[wp++] = b;
  if (wp == INFLATE_WINDOW_SIZE) {
    FlushWindow(INFLATE_WINDOW_SIZE);
    wp = 0;
  }
  return wp;
}

// Copies a match of n bytes from distance dist back, in runs that stop at
// the window's end; overlapping source and destination repeat the bytes
// just written.
uint32_t CopyMatch(uint32_t wp, uint32_t dist, uint32_t n) {
  uint32_t d = (wp - dist) & 0xFFFF;
  while (n) {
    d &= WINDOW_MASK;
    uint32_t run = INFLATE_WINDOW_SIZE - (d > wp ? d : wp);
    if (run > n) run = n;
    n -= run;
    uint8_t* w = InflateWindow;
    do w[wp++] = w[d++];
    while (--run);
    if (wp == INFLATE_WINDOW_SIZE) {
      FlushWindow(INFLATE_WINDOW_SIZE);
      wp = 0;
    }
  }
  return wp;
}

// Decodes a Huffman block's data with its literal/length code tl (first
// level bl bits) and distance code td (bd bits; null when the block has
// none): CODEC_OK at its end-of-block code, else CODEC_BAD_DATA.
CodecResult InflateCodes(const HuffEntry* tl, const HuffEntry* td, int bl, int bd) {
  BitReader br;
  br.Load();
  uint32_t wp = InflateState.windowPos;
  if (!tl) return CODEC_BAD_DATA;  // no literal/length code at all: nothing can be decoded
  bool fastTables = false;         // made on the first entry into the fast loop
  for (;;) {
    // The fast loop's entry assumptions (see InflateFastBody).
    if (InflateState.inLeft >= FAST_ENTRY_INPUT && wp < FAST_WINDOW_END && !br.pastEnd) {
      if (!fastTables) {
        BuildFastTables(tl, bl, td, bd);
        fastTables = true;
      }
      InflateFast(tl, td, bl, bd, br, wp);
    }

    // One symbol the careful way.
    const HuffEntry* e = br.Decode(tl, bl);
    if (!e || br.Overrun()) return CODEC_BAD_DATA;
    if (e->op == HUFF_OP_SYMBOL) {
      wp = PutByte(wp, static_cast<uint8_t>(e->value.base));
      continue;
    }
    if (e->op == HUFF_OP_END) break;
    uint32_t n = e->value.base + br.Field(HuffExtraBits(e));
    if (!td) return CODEC_BAD_DATA;  // a length code with no distance code to follow
    e = br.Decode(td, bd);
    if (!e) return CODEC_BAD_DATA;
    uint32_t dist = e->value.base + br.Field(HuffExtraBits(e));
    if (br.Overrun()) return CODEC_BAD_DATA;
    if (n) wp = CopyMatch(wp, dist, n);
  }
  InflateState.windowPos = static_cast<uint16_t>(wp);
  br.Store();
  return CODEC_OK;
}

// A stored block: its length and the length's complement, then its bytes,
// copied in blocks straight from the source's pulls while the reader is
// byte-aligned and holds nothing.
CodecResult InflateStored() {
  BitReader br;
  br.Load();
  uint32_t wp = InflateState.windowPos;
  br.Drop(br.cnt & 7);
  uint32_t len = br.Field(16);
  uint32_t nlen = br.Field(16);
  if (br.Overrun() || len != (~nlen & 0xFFFF)) return CODEC_BAD_DATA;
  InflateStateRecord& s = InflateState;
  while (len) {
    if (br.cnt == 0 && s.inLeft > 0) {
      // Byte-aligned with whole bytes in the input buffer: block copy.
      uint32_t k = s.inLeft;
      if (k > len) k = len;
      if (k > INFLATE_WINDOW_SIZE - wp) k = INFLATE_WINDOW_SIZE - wp;
      __builtin_memcpy(InflateWindow + wp, s.inNext, k);
      s.inNext += k;
      s.inLeft -= k;
      s.byteCell = s.inNext[-1];
      len -= k;
      wp += k;
      if (wp == INFLATE_WINDOW_SIZE) {
        FlushWindow(INFLATE_WINDOW_SIZE);
        wp = 0;
      }
      continue;
    }
    uint8_t b = static_cast<uint8_t>(br.Field(8));
    if (br.Overrun()) return CODEC_BAD_DATA;
    wp = PutByte(wp, b);
    --len;
  }
  InflateState.windowPos = static_cast<uint16_t>(wp);
  br.Store();
  return CODEC_OK;
}

// What a failed table build means for the stream: no memory is that,
// anything else is a code the format does not allow.
CodecResult BuildFailure(HuffBuildResult r) { return r == HUFF_NO_MEMORY ? CODEC_NO_MEMORY : CODEC_BAD_DATA; }

// The tail of both kinds of Huffman block: builds the literal/length code
// from lengths[0, nl) and the distance code from lengths[nl, nl + nd), with
// first levels of bl and bd bits wished for, and decodes the block's data.
// An incomplete distance code is taken only where incompleteDistances says
// so (the fixed code's 30 symbols of 5 bits); an incomplete literal/length
// code never is.
CodecResult InflateHuffmanBlock(const uint16_t* lengths, uint32_t nl, uint32_t nd, int bl, int bd,
                                bool incompleteDistances) {
  HuffEntry *tl, *td;
  HuffBuildResult r = BuildHuffmanTable(lengths, nl, 257, LengthBase, LengthExtra, &tl, &bl);
  if (r != HUFF_COMPLETE) {
    if (r == HUFF_INCOMPLETE) FreeHuffmanTable(tl);
    return BuildFailure(r);
  }
  InflateState.blockTables[0] = tl;
  r = BuildHuffmanTable(lengths + nl, nd, 0, DistanceBase, DistanceExtra, &td, &bd);
  if (r != HUFF_COMPLETE && !(r == HUFF_INCOMPLETE && incompleteDistances)) {
    if (r == HUFF_INCOMPLETE) FreeHuffmanTable(td);
    ReleaseBlockTables();
    return BuildFailure(r);
  }
  InflateState.blockTables[1] = td;
  const CodecResult result = InflateCodes(tl, td, bl, bd);
  ReleaseBlockTables();
  return result;
}

CodecResult InflateFixed() {
  uint16_t lengths[FIXED_LITERAL_CODES + DISTANCE_CODES];
  uint32_t i = 0;
  for (; i < 144; ++i) lengths[i] = 8;
  for (; i < 256; ++i) lengths[i] = 9;
  for (; i < 280; ++i) lengths[i] = 7;
  for (; i < FIXED_LITERAL_CODES; ++i) lengths[i] = 8;
  for (; i < FIXED_LITERAL_CODES + DISTANCE_CODES; ++i) lengths[i] = 5;
  return InflateHuffmanBlock(lengths, FIXED_LITERAL_CODES, DISTANCE_CODES, FixedLiteralLookupBits,
                             FixedDistanceLookupBits, true);
}

CodecResult InflateDynamic() {
  BitReader br;
  br.Load();
  uint32_t nl = br.Field(5) + 257;
  uint32_t nd = br.Field(5) + 1;
  uint32_t nc = br.Field(4) + 4;
  if (nl > DYNAMIC_LITERAL_CODES || nd > DISTANCE_CODES) return CODEC_BAD_DATA;
  uint16_t lengths[DYNAMIC_LITERAL_CODES + DISTANCE_CODES];
  uint32_t i = 0;
  for (; i < nc; ++i) lengths[CodeLengthOrder[i]] = static_cast<uint16_t>(br.Field(3));
  for (; i < 19; ++i) lengths[CodeLengthOrder[i]] = 0;
  if (br.Overrun()) return CODEC_BAD_DATA;

  HuffEntry* tc;
  int bc = 7;
  const HuffBuildResult r = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &tc, &bc);
  if (r != HUFF_COMPLETE) {
    if (r == HUFF_INCOMPLETE) FreeHuffmanTable(tc);
    return BuildFailure(r);
  }
  if (!tc) return CODEC_BAD_DATA;  // no code length code at all
  InflateState.blockTables[2] = tc;

  const uint32_t total = nl + nd;
  uint32_t prev = 0;
  for (i = 0; i < total;) {
    // The code length table has a single level and only symbols in it.
    const HuffEntry* e = tc + br.Peek(static_cast<uint32_t>(bc));
    br.Drop(e->bits);
    uint32_t sym = e->value.base;
    uint32_t repeat, value;
    if (sym < 16) {
      lengths[i++] = static_cast<uint16_t>(sym);
      prev = sym;
      continue;
    }
    if (sym == 16) {
      repeat = 3 + br.Field(2);
      value = prev;
    } else if (sym == 17) {
      repeat = 3 + br.Field(3);
      value = prev = 0;
    } else {
      repeat = 11 + br.Field(7);
      value = prev = 0;
    }
    if (i + repeat > total) {
      ReleaseBlockTables();
      return CODEC_BAD_DATA;
    }
    while (repeat--) lengths[i++] = static_cast<uint16_t>(value);
  }
  ReleaseBlockTables();
  if (br.Overrun()) return CODEC_BAD_DATA;
  br.Store();

  return InflateHuffmanBlock(lengths, nl, nd, LiteralLookupBits, DistanceLookupBits, false);
}

// One block, header and all; *finalBlock tells whether it was the last.
CodecResult InflateBlock(uint32_t* finalBlock) {
  BitReader br;
  br.Load();
  *finalBlock = br.Field(1);
  uint32_t type = br.Field(2);
  br.Store();
  if (br.Overrun()) return CODEC_BAD_DATA;
  switch (type) {
    case BLOCK_STORED: return InflateStored();
    case BLOCK_FIXED: return InflateFixed();
    case BLOCK_DYNAMIC: return InflateDynamic();
    default: return CODEC_BAD_DATA;  // type 3, which the format reserves
  }
}

}  // namespace

void ReleaseBlockTables() {
  for (HuffEntry*& table : InflateState.blockTables) {
    FreeHuffmanTable(table);
    table = nullptr;
  }
}

CodecResult Inflate(ByteSource* in, ByteSink* out) {
  ReleaseBlockTables();
  InflateStateRecord& s = InflateState;
  s.bitBuffer = 0;
  s.bitCount = 0;
  s.windowPos = 0;
  s.pastEnd = 0;
  s.inLeft = 0;
  s.source = in;
  s.sink = out;
  uint32_t finalBlock;
  do {
    const CodecResult r = InflateBlock(&finalBlock);
    if (r != CODEC_OK) return r;
  } while (!finalBlock);
  FlushWindow(InflateState.windowPos);
  return CODEC_OK;
}

uint32_t InflateInputLeft() { return InflateState.inLeft; }
