// The cruncher: the shortest stream of the crunched format that H expands into
// a given screen. It writes the cells as one stream from the top left corner;
// since rows are not clipped, the end of a row simply runs on into the next.
// Code 24 never shortens such a stream: at a row's end it moves nowhere, and
// anywhere else it would skip cells and leave whatever the destination held.
#include <climits>

#include "logo/crunched_screen.h"

namespace {

constexpr int kCells = kScreenColumns * kScreenRows;

struct Cell {
  uint8_t character;
  uint8_t attribute;
};

bool operator==(Cell a, Cell b) { return a.character == b.character && a.attribute == b.attribute; }

struct AttributeChange {
  int length = 0;
  uint8_t codes[3] = {};
};

// The fewest codes from one attribute to another. Only a foreground code
// changes the foreground, and it switches blink off, so it goes first and a
// blinking target then needs the toggle; the background code touches neither.
AttributeChange ChangeAttribute(uint8_t from, uint8_t to) {
  AttributeChange change;
  bool blink_on = (from & kAttrBlink) != 0;
  if ((from & 0x0F) != (to & 0x0F)) {
    change.codes[change.length++] = to & 0x0F;
    blink_on = false;
  }
  if ((from & 0x70) != (to & 0x70)) {
    change.codes[change.length++] = static_cast<uint8_t>(kCodeFirstBackground + ((to >> 4) & 0x07));
  }
  if (blink_on != ((to & kAttrBlink) != 0)) change.codes[change.length++] = kCodeBlink;
  return change;
}

// Bytes of the token that writes `count` copies of `character`.
int TokenLength(uint8_t character, int count) {
  if (count == 1 && character >= kFirstLiteral) return 1;
  return character == ' ' ? 2 : 3;
}

void AppendToken(std::vector<uint8_t>& out, uint8_t character, int count) {
  if (count == 1 && character >= kFirstLiteral) {
    out.push_back(character);
  } else if (character == ' ') {
    out.push_back(kCodeSpaces);
    out.push_back(static_cast<uint8_t>(count - 1));
  } else {
    out.push_back(kCodeRun);
    out.push_back(static_cast<uint8_t>(count - 1));
    out.push_back(character);
  }
}

uint8_t AttributeBefore(const Cell* cells, int index) { return index == 0 ? 0 : cells[index - 1].attribute; }

}  // namespace

std::vector<uint8_t> CrunchScreen(const uint8_t* screen) {
  const Cell* cells = reinterpret_cast<const Cell*>(screen);

  // best[i]: fewest bytes that write cells 0..i-1; the attribute in force then is
  // that of cell i-1, whatever the path, so the position alone is the state.
  // token[i]: the cell count of the last token of that best path.
  std::vector<int> best(kCells + 1, INT_MAX);
  std::vector<int> token(kCells + 1, 0);
  best[0] = 0;
  for (int i = 0; i < kCells; ++i) {
    int start = best[i] + ChangeAttribute(AttributeBefore(cells, i), cells[i].attribute).length;
    for (int count = 1; count <= kMaxRunCells && i + count <= kCells && cells[i + count - 1] == cells[i];
         ++count) {
      int cost = start + TokenLength(cells[i].character, count);
      if (cost < best[i + count]) {
        best[i + count] = cost;
        token[i + count] = count;
      }
    }
  }

  std::vector<int> ends;
  for (int end = kCells; end > 0; end -= token[end]) ends.push_back(end);

  std::vector<uint8_t> out;
  out.reserve(best[kCells]);
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    int count = token[*it];
    int i = *it - count;
    AttributeChange change = ChangeAttribute(AttributeBefore(cells, i), cells[i].attribute);
    out.insert(out.end(), change.codes, change.codes + change.length);
    AppendToken(out, cells[i].character, count);
  }
  return out;
}
