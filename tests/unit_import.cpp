// The import's pieces in-process: the dictd index's numbers, the gzip text,
// an entry's parts as each database lays them out, and the conversion into
// code page 437 and the door's line and keyword limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "import/import.h"
#include "import/review.h"
#include "tests/gzip_fixture.h"
#include "tests/search_model.h"

namespace {

// A number is written in base 64 digits, most significant first: "BA" is 1 * 64 + 0 = 64. Empty
// text and '=' padding are refused, and so are eleven digits, which could carry 66 bits, even when
// they are all zeros.
TEST(ImportIndex, Base64NumbersAndLines) {
  struct Case {
    const char* digits;
    bool ok;
    uint64_t value;
  };
  for (const Case& c : std::vector<Case>{{"A", true, 0},
                                         {"B", true, 1},
                                         {"/", true, 63},
                                         {"+", true, 62},
                                         {"BA", true, 64},
                                         {"MPkm", true, ((12ull * 64 + 15) * 64 + 36) * 64 + 38},
                                         {"", false, 0},
                                         {"A=", false, 0},
                                         {"AAAAAAAAAAA", false, 0}}) {
    SCOPED_TRACE(c.digits);
    // Set to a value that no case expects, so that a decoder which returns true for "A" without
    // storing its 0 is caught.
    uint64_t value = 99;
    EXPECT_EQ(DecodeBase64Number(c.digits, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  std::vector<DictdHeadword> index;
  size_t bad = 0;
  // The line end with a carriage return and the empty last line must neither fail the parse nor
  // add an entry, hence the size of 2 below.
  ASSERT_TRUE(ParseDictdIndex("modem\tMPkm\tk7\nsign\ton\tA\tB\r\n\n", index, bad));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].word, "sign\ton") << "a tab inside the headword: the numbers are the last two fields";
  // 'k' is digit 36 and '7' is digit 59, so the length is 36 * 64 + 59 = 2363.
  EXPECT_EQ(index[0].length, 36u * 64 + 59);
  EXPECT_FALSE(ParseDictdIndex("modem\tMPkm\tk7\nno numbers\n", index, bad));
  // The refused line is reported by its number counted from 1, which here is the second line.
  EXPECT_EQ(bad, 2u);
}

TEST(ImportText, WholeMembersAreReadAndACutOrDamagedStreamIsRefused) {
  std::string text(100000, 'x'), why;
  // Two gzip members end to end are one valid stream, and the reader must go on into the second
  // instead of stopping at the first trailer.
  std::string both = Gzip(text) + Gzip("and more");
  std::string read;
  ASSERT_TRUE(InflateGzip(both, UINT64_MAX, read, why)) << why;
  EXPECT_EQ(read, text + "and more");
  std::string cut = Gzip(text);
  // A member ends in an 8-byte trailer, so taking off 20 bytes removes the trailer and the end of
  // the compressed data too.
  cut.resize(cut.size() - 20);
  EXPECT_FALSE(InflateGzip(cut, UINT64_MAX, read, why));
  EXPECT_NE(why.find("cut short"), std::string::npos) << why;
  std::string damaged = Gzip(text);
  // The length is the last four bytes, lowest first, so this changes its second byte. The data and
  // its checksum still agree, and the length alone must get the stream refused.
  damaged[damaged.size() - 3] ^= 0x55;  // the length in the trailer
  // Emptied so that the message tested below can only come from this call and not from the cut
  // stream before it.
  why.clear();
  EXPECT_FALSE(InflateGzip(damaged, UINT64_MAX, read, why));
  EXPECT_NE(why.find("corrupt"), std::string::npos) << why;
}

// Inflated only as far as asked: the rest of a stream is neither inflated
// nor checked, in whichever member the limit falls.
TEST(ImportText, InflatedOnlyAsFarAsTheLimit) {
  std::string text(1 << 20, 'y'), why, read;
  std::string both = Gzip(text) + Gzip("second member");
  // The limits stop at nothing, inside the first member, exactly at its end, and six bytes into
  // the second, where the text read ends in "second".
  for (uint64_t limit :
       {uint64_t{0}, uint64_t{1}, uint64_t{65537}, uint64_t{1} << 20, (uint64_t{1} << 20) + 6}) {
    SCOPED_TRACE(limit);
    ASSERT_TRUE(InflateGzip(both, limit, read, why)) << why;
    EXPECT_EQ(read, (text + "second member").substr(0, limit));
  }
  std::string cut = Gzip(text);
  // Half the stream still holds far more than the first 1000 bytes. The same cut stream is
  // therefore good under that limit and refused without one, which shows that the missing end is
  // not looked at until it is needed.
  cut.resize(cut.size() / 2);
  EXPECT_TRUE(InflateGzip(cut, 1000, read, why)) << "cut past the limit: " << why;
  EXPECT_EQ(read.size(), 1000u);
  EXPECT_FALSE(InflateGzip(cut, UINT64_MAX, read, why));
}

// Lines up to the first empty one are headwords, and what follows is the body. The body gives up
// its subjects, the bracketed UART and the closing date, and what is left becomes paragraphs
// without the braces of links.
TEST(ImportEntry, TaggedEntryGivesSubjectsAcronymAndPlainText) {
  SourceEntry entry;
  ParseEntry(
      "Universal Asynchronous Receiver/Transmitter\nserial IO chip\nUART\n\n"
      "   <communications, Hardware> (UART) An {integrated circuit}\n   for {serial\n"
      "   communications}, see {the page (http://www.example.org/serial/uart.html)} or\n"
      "   {FOLDOC's notes\n   \n(notes.html)} and\n"
      "   http://a.very.long.example.org/with/a/path/that/goes/on/uart.html.\n\n"
      "   Compare {USART}.\n\n   (1997-02-25)\n",
      DictdStyle::kTagged, entry);
  EXPECT_EQ(entry.headwords, (std::vector<std::string>{"Universal Asynchronous Receiver/Transmitter",
                                                       "serial IO chip", "UART"}));
  // Subjects come out in lower case: the source has "Hardware".
  EXPECT_EQ(entry.subjects, (std::vector<std::string>{"communications", "hardware"}));
  EXPECT_EQ(entry.abbreviations, std::vector<std::string>{"UART"});
  // The address kept inside the link has 39 characters and the bare one, which is dropped, has 65,
  // either side of the limit of 40. The second link loses its bracketed target even though a line
  // of blanks stands inside the braces, so that line must not end the paragraph.
  EXPECT_EQ(PlainParagraphs(entry),
            (std::vector<std::string>{"An integrated circuit for serial communications, see the page "
                                      "(http://www.example.org/serial/uart.html) or FOLDOC's notes and",
                                      "Compare USART."}));
  // The bracketed words here are not one of the headwords, unlike UART above. They must stay in
  // the text and give no abbreviation.
  SourceEntry etymology;
  ParseEntry("modem\n\n   <hardware> (Modulator/demodulator) A device.\n", DictdStyle::kTagged, etymology);
  EXPECT_TRUE(etymology.abbreviations.empty());
  EXPECT_EQ(PlainParagraphs(etymology), std::vector<std::string>{"(Modulator/demodulator) A device."});
}

// The expansion is the text before the bracket, and the bracketed list, split at its commas and
// put in lower case, gives the subjects. The line break before "mobile-systems" counts as a blank.
// The paragraph still holds the whole text, list included.
TEST(ImportEntry, AcronymEntryGivesItsExpansionAndSubjects) {
  SourceEntry entry;
  ParseEntry(
      "3GIP\n       3rd Generation . Internet Protocol (org., IP, GPRS, WLAN,\nmobile-systems), \"3G.IP\"\n",
      DictdStyle::kAcronyms, entry);
  EXPECT_EQ(entry.headwords, std::vector<std::string>{"3GIP"});
  EXPECT_EQ(entry.expansion, "3rd Generation . Internet Protocol");
  EXPECT_EQ(entry.subjects, (std::vector<std::string>{"org.", "ip", "gprs", "wlan", "mobile-systems"}));
  EXPECT_EQ(PlainParagraphs(entry),
            std::vector<std::string>{
                "3rd Generation . Internet Protocol (org., IP, GPRS, WLAN, mobile-systems), \"3G.IP\""});
}

TEST(ImportConversion, CodePage437WithTransliterationAndNoControlByte) {
  struct Case {
    const char* utf8;
    const char* cp437;
  };
  // Some literals are split because a hex escape takes in all hex digits after it: an em dash
  // followed directly by 'b' would be read as one longer escape. In the case that is not UTF-8
  // each bad byte gives one '?', also the lead byte at the very end with nothing after it.
  for (const Case& c :
       std::vector<Case>{{"caf\xC3\xA9", "caf\x82"},  // é is on the page
                         {"a\xE2\x80\x94"
                          "b",
                          "a-b"},                                 // em dash
                         {"\xE2\x80\x9Cq\xE2\x80\x9D", "\"q\""},  // curly quotes
                         {"\xE2\x80\xA2 item", "* item"},         // a bullet is 07h on the page: never
                         {"\xE2\x99\xA5", "?"},                   // a heart is 03h on the page: never
                         {"S\xC3\xA3o", "Sao"},                   // ã is not on the page
                         {"\xE6\x97\xA5", "?"},                   // nothing near
                         {"x\xFFy\xC3", "x?y?"},                  // not UTF-8
                         {"tab\there\x01\x1A\x7F", "tab here"},   // control bytes
                         {"\xC2\xB5s \xC2\xB1", "\xE6s \xF1"},
                         {"1\xC2\xA0"
                          "000",
                          "1 000"}}) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToCp437(c.utf8), c.cp437);
  }
}

TEST(ImportConversion, ReflowKeepsLinesWithinTheFrame) {
  std::string long_word(150, 'w');
  std::vector<std::string> lines =
      Reflow({"one two three four five six seven eight nine ten eleven twelve thirteen fourteen", long_word,
              "*starred ^hat"},
             70);
  // The first line is 62 characters, and a blank with "thirteen" would make it 71, one too many.
  // The long word is cut 70 + 70 + 10, an empty line stands between paragraphs, and the '*' gets a
  // blank before it so that it is not taken for an abbreviation line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "one two three four five six seven eight nine ten eleven twelve",
                       "thirteen fourteen",
                       "",
                       std::string(70, 'w'),
                       std::string(70, 'w'),
                       std::string(10, 'w'),
                       "",
                       " *starred ^hat",
                   }));
  for (const std::string& line : lines) EXPECT_LE(line.size(), 70u);
}

// Numbers drawn the same on every run, so that a case that fails fails again.
struct Draws {
  // The whole state of the generator: two with the same seed that are asked the same questions
  // give the same answers.
  unsigned seed;
  // Returns a number from 0 to below - 1. below must not be 0, since it is a divisor.
  unsigned operator()(unsigned below) {
    // Unsigned arithmetic wraps by definition, so the overflow here is wanted and well defined.
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator of this kind repeat after a short cycle, so the upper ones are
    // used.
    return (seed >> 16) % below;
  }
};

// Plain text as a reader checks it: the words between single blanks, a URL
// of more than 40 characters (without the brackets and stops around it) left
// out.
static std::string WordsOneByOne(const std::string& text) {
  std::string plain;
  for (size_t at = 0; at < text.size();) {
    // find_first_of gives npos for the last word, and the smaller of the two is then the end of
    // the text.
    size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two separators side by side give an empty word. Skipping it turns a run of blanks into one.
    if (word.empty()) continue;
    size_t first = std::min(word.find_first_not_of("(<\""), word.size());
    size_t last = word.find_last_not_of(".,;:)>\"");
    // A word made of nothing but brackets and stops has no bare part: either no last character is
    // found or it lies before the first. It becomes empty here, so substr never gets a start past
    // its end.
    std::string bare = last == std::string::npos || last < first ? "" : word.substr(first, last + 1 - first);
    bool url = false;
    for (const char* scheme : {"http://", "https://", "ftp://", "news:", "mailto:", "www."})
      url |= bare.compare(0, std::strlen(scheme), scheme) == 0;
    // Both conditions count: a long ordinary word stays and so does a short address. What is left
    // out is the whole word, so the brackets and stops around a long address go with it.
    if (bare.size() > 40 && url) continue;
    if (!plain.empty()) plain += ' ';
    plain += word;
  }
  return plain;
}

TEST(ImportConversion, PlainTextIsTheWordsBetweenSingleBlanks) {
  // Words of every length, blanks in runs, tabs and line ends, control and
  // UTF-8 bytes inside words, and URLs either side of the length that is
  // left out, at every place in runs of text longer than a few words.
  Draws next{777u};
  // The single blank is listed four times among eight, so about half the gaps are plain ones and
  // the rest are runs, tabs and line ends.
  const std::vector<std::string> separators = {" ", " ", " ", " ", "  ", "\t", " \r\n ", "\n"};
  for (int round = 0; round < 600; ++round) {
    std::string text(next(3), ' ');
    for (unsigned words = next(30); words > 0; --words) {
      std::string word;
      switch (next(10)) {
        case 0:
          word = std::string(next(2) ? "(http://" : "www.") + std::string(30 + next(20), 'u') +
                 (next(2) ? ")." : "");
          break;
        case 1:
          // As long as the addresses but without a scheme: these must be kept whatever their
          // length.
          word = std::string(35 + next(15), 'w');
          break;
        case 2:
          // The conversion to code page 437 is a separate step, so the UTF-8 and control bytes
          // must come through here unchanged.
          word = "caf\xC3\xA9\x01x";
          break;
        default:
          word = std::string(1 + next(9), static_cast<char>('a' + next(26)));
      }
      text += word + separators[next(static_cast<unsigned>(separators.size()))];
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(PlainText(text), WordsOneByOne(text));
  }
}

// The greedy fill word by word, as a reader checks it: a word goes on the
// line when it fits after a blank; a line never begins with '^' or '*' (a
// blank goes first); a word longer than a line is cut, and goes on in the
// next.
static std::vector<std::string> FillWordByWord(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && !word.empty() && line.size() + 1 + word.size() > width)
      lines.push_back(std::move(line));
    while (!word.empty()) {
      // Worked out again for each piece of a cut word, because a cut can leave a '^' or '*' at the
      // head of the next line. With width 10, a '^' and nine letters give a blank and nine bytes,
      // and the last letter goes on the next line.
      std::string before = !line.empty() ? " " : word[0] == '^' || word[0] == '*' ? " " : "";
      // The width must be at least 2. With a width of 1 the blank before a mark would leave room
      // for 0 bytes, and the loop would never use up the word.
      size_t take = std::min(width - line.size() - before.size(), word.size());
      line += before + word.substr(0, take);
      word.erase(0, take);
      if (!word.empty()) lines.push_back(std::move(line)), line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(ImportConversion, ReflowFillsEachLineWithTheWordsThatFit) {
  // Words of every length around the width, the marks that begin headword
  // and abbreviation lines, blanks in runs and at either end.
  Draws next{12345u};
  for (size_t width : {10u, 70u}) {
    for (int round = 0; round < 400; ++round) {
      std::string text(next(3), ' ');
      for (unsigned words = next(40); words > 0; --words) {
        // One word in eight is 1 to 2 * width + 5 long, enough to be cut twice. The others have 1
        // to 9 letters and share lines.
        unsigned length = next(8) == 0 ? next(2 * static_cast<unsigned>(width) + 5) + 1 : next(9) + 1;
        std::string word;
        // The marks may fall anywhere in a word, so that cuts also land just before one.
        for (unsigned i = 0; i < length; ++i) word += "ab^*c"[next(5)];
        // These two lengths are the edge for a marked word: at width - 1 it fills a line exactly
        // with its blank, at width one byte spills over. Half of them get a mark in front and half
        // a plain letter.
        if (length == static_cast<unsigned>(width) || length == static_cast<unsigned>(width) - 1)
          word[0] = next(2) ? 'w' : '^';
        // One gap in four is two to four blanks, and the last word is followed by blanks too.
        text += word + std::string(next(4) == 0 ? next(3) + 2 : 1, ' ');
      }
      SCOPED_TRACE(text);
      std::vector<std::string> lines = Reflow({text}, width);
      EXPECT_EQ(lines, FillWordByWord(text, width));
      for (const std::string& line : lines) EXPECT_LE(line.size(), width);
    }
  }
  // Narrower than a mark and a byte: as wide as that, never a line without a byte of the text.
  for (size_t width : {0u, 1u})
    EXPECT_EQ(Reflow({"^ab *c d"}, width), (std::vector<std::string>{" ^", "ab", " *", "c", "d"}));
}

TEST(ImportConversion, KeywordsFitTheIndex) {
  struct Case {
    std::string headword, keyword;
  };
  // A headword over 40 characters is cut back to the end of a whole word, and a slash ends a word
  // as a blank does: the third from last would reach 41 with "THE" and so stops at "OF", which
  // makes 37. A single word of 45 has no such place and is cut at 40.
  for (const Case& c : std::vector<Case>{
           {"modem", "MODEM"},
           {"Caf\x82 net", "CAF\x82 NET"},  // letters beyond a to z stay as they are
           {std::string(40, 'k'), std::string(40, 'K')},
           {"Universal Asynchronous Receiver/Transmitter", "UNIVERSAL ASYNCHRONOUS RECEIVER"},
           {"Network Virtual Terminal Protocols of the ARPANET", "NETWORK VIRTUAL TERMINAL PROTOCOLS OF"},
           {std::string(45, 'x'), std::string(40, 'X')},
       }) {
    SCOPED_TRACE(c.headword);
    EXPECT_EQ(KeywordOf(c.headword), c.keyword);
  }
}

TEST(ImportConversion, AnEntryAsComms_dicHoldsIt) {
  SourceEntry source;
  source.headwords = {"Universal Asynchronous Receiver/Transmitter", "serial IO chip", "UART"};
  // The two spellings are the same once in upper case, so one abbreviation line is expected.
  source.abbreviations = {"UART", "uart"};
  source.first = "An integrated circuit.";
  source.subjects = {"hardware"};
  // The first headword becomes the keyword. It was shortened to fit, so the full name is written
  // out above the text.
  DoorEntry entry = ConvertEntry(source);
  std::vector<std::string> lines;
  AppendEntryLines(entry, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"^UNIVERSAL ASYNCHRONOUS RECEIVER", "*UART", "*SERIAL IO CHIP",
                                             "Universal Asynchronous Receiver/Transmitter", "",
                                             "An integrated circuit."}));
  EXPECT_EQ(entry.names, std::vector<std::string>{"SERIAL IO CHIP"}) << "another name, not an acronym";
  SourceEntry acronym;
  acronym.headwords = {"ISDN"};
  acronym.expansion = "Integrated Services Digital Network";
  acronym.first = "Integrated Services Digital Network (telecommunication)";
  // For an acronym the parts change places: the expansion becomes the keyword and the headword the
  // abbreviation.
  DoorEntry other = ConvertEntry(acronym);
  EXPECT_EQ(other.keyword, "INTEGRATED SERVICES DIGITAL NETWORK");
  EXPECT_EQ(other.abbreviations, std::vector<std::string>{"ISDN"});
  // The second entry is folded into the first, which keeps its own keyword and gains the other's
  // abbreviations and text.
  MergeEntry(entry, other);
  EXPECT_EQ(entry.abbreviations, (std::vector<std::string>{"UART", "SERIAL IO CHIP", "ISDN"}));
  EXPECT_EQ(entry.lines.size(), 5u) << "the texts one after the other, an empty line between";
  // One keyword line, three abbreviation lines and the five lines of text.
  EXPECT_EQ(entry.LineCount(), 9u);
}

}  // namespace

namespace {

// ---- every abbreviation reaches its entry ---------------------------------------------------

DoorEntry Entry(const std::string& keyword, std::vector<std::string> abbreviations, const std::string& text,
                bool own = false) {
  DoorEntry entry;
  entry.keyword = keyword;
  entry.name = keyword;
  entry.abbreviations = std::move(abbreviations);
  entry.lines = {text};
  entry.own = own;
  return entry;
}

// Takes the entries through the same writing and sorting as a real dictionary and returns a model
// to search, so the test judges what a caller would find and not the entries in memory.
SearchModel Written(std::vector<DoorEntry> entries) {
  std::vector<std::string> lines;
  for (const DoorEntry& entry : entries) AppendEntryLines(entry, lines);
  DictLines dict;
  for (const std::string& line : lines) {
    dict.chars += line;
    // The lines lie end to end in chars without separators, and ends holds where each one stops. A
    // line therefore starts where the one before it ended.
    dict.ends.push_back(dict.chars.size());
  }
  std::string text, index;
  SortDictionaryText(dict, text, index);
  return ModelOf(text, index);
}

TEST(ImportReach, EveryKindOfShadowedAbbreviationReachesItsEntry) {
  std::vector<DoorEntry> entries = {
      Entry("AM", {}, "The country code for Armenia."),
      Entry("AMERICA ONLINE", {"AOL"}, "An online service."),
      Entry("ALERT ON LAN", {"AOL"}, "Waking a machine by the network."),
      Entry("AMPLITUDE MODULATION", {"AM"}, "A carrier's strength carries the signal."),
      Entry("INTEGRATED SERVICES DIGITAL NETWORK", {"ISDN"}, "Digital telephone lines."),
      Entry("ISDN ANSCHLUSSEINHEIT", {"IAE"}, "The German ISDN socket."),
      Entry("MODEM", {}, "Modulator and demodulator."),
      Entry("REAL TIME STREAMING PROTOCOL", {"RTSP"}, "Streams media."),
      Entry("REQUEST TO SEND", {"RTS"}, "A serial line's signal."),
      Entry("DOOR", {}, "The sysop's own entry.", true),
      Entry("DATA ON ORDER ROUTING", {"DOOR"}, "A database's entry that the sysop's hides."),
      Entry("SYSOPS DISTRIBUTION SYSTEM", {"SDS"}, "A file network."),
      Entry("SYSTEM OPERATOR", {"SYSOP"}, "Who runs the board.", true),
      Entry("EMOTICON", {"SMILEY"}, "A face of characters."),
      Entry("SMILEY FACE", {}, "A yellow face."),
  };
  // Chosen by its place from the end: this is EMOTICON, and an entry added after it in the list
  // would move the name to another one.
  entries[entries.size() - 2].names = {"SMILEY"};  // another name, not an acronym: it never keys the entry
  // Taken before the entries are changed, to prove that the fixture has something to repair.
  // Without it the empty list expected afterwards would prove little.
  SearchModel before = Written(entries);
  EXPECT_EQ(UnreachedAbbreviations(before).size(), 7u) << "the fixture shadows each kind";
  std::sort(entries.begin(), entries.end(),
            [](const DoorEntry& a, const DoorEntry& b) { return KeywordBefore(a.keyword, b.keyword); });
  ReachCounts counts = ReachAbbreviations(entries);
  SearchModel after = Written(entries);
  EXPECT_EQ(UnreachedAbbreviations(after), std::vector<std::string>{});
  // The five counts add up to the seven found before: ISDN and RTS are rekeyed, SYSOP and SMILEY
  // get pointers, AOL gets a listing, AM is listed under the entry already there, and DOOR is
  // dropped in favour of the sysop's entry.
  EXPECT_EQ(counts.rekeyed, 2u);
  EXPECT_EQ(counts.pointers, 2u);
  EXPECT_EQ(counts.listings, 1u);
  EXPECT_EQ(counts.listed, 1u);
  EXPECT_EQ(counts.dropped, 1u);
  struct Case {
    const char* key;
    const char* keyword;
    std::vector<std::string> text;
  };
  // Each key is searched as a caller would type it. "MOD" finds MODEM, so the beginning of a
  // keyword is enough. An entry rekeyed to ISDN leaves a pointer under its old keyword, and the
  // sysop's SYSTEM OPERATOR keeps its own keyword and gets the pointer at SYSOP.
  for (const Case& c : std::vector<Case>{
           {"ISDN", "ISDN", {"INTEGRATED SERVICES DIGITAL NETWORK", "", "Digital telephone lines."}},
           {"INTEGRATED SERVICES", "INTEGRATED SERVICES DIGITAL NETWORK", {"See ISDN."}},
           {"RTS", "RTS", {"REQUEST TO SEND", "", "A serial line's signal."}},
           {"RTSP", "REAL TIME STREAMING PROTOCOL", {"Streams media."}},
           {"AOL", "AOL", {"AOL stands for:", "  ALERT ON LAN", "  AMERICA ONLINE"}},
           {"AM",
            "AM",
            {"The country code for Armenia.", "", "AM also stands for:", "  AMPLITUDE MODULATION"}},
           {"SYSOP", "SYSOP", {"See SYSTEM OPERATOR."}},
           {"SYSTEM", "SYSTEM OPERATOR", {"Who runs the board."}},
           {"DOOR", "DOOR", {"The sysop's own entry."}},
           {"MOD", "MODEM", {"Modulator and demodulator."}},
           {"SMILEY", "SMILEY", {"See EMOTICON."}},
           {"EMOTICON", "EMOTICON", {"A face of characters."}},
       }) {
    SCOPED_TRACE(c.key);
    long shown = ModelSearch(after, c.key);
    EXPECT_EQ(ModelKeyword(after, shown), c.keyword);
    EXPECT_EQ(ModelText(after, shown), c.text);
  }
}

}  // namespace

namespace {

// ---- lines the source lays out ----------------------------------------------------------

TEST(ImportLayout, DiagramsTablesAndBoxesKeepTheirLinesAndRunningTextIsReflowed) {
  SourceEntry entry;  // its rest points into the text
  // Held in a named string because the joined text would otherwise be a temporary, gone before the
  // paragraphs are read from the entry below.
  const std::string text =
      "Manchester encoding\n\n   <communications> A method of\n   sending bits:\n\n"
      "    Signal:      High    __    __\n          Low       |__|  |\n\n"
      "   Rates:\n    DS0      64 Kb/s\n    DS1   1.544 Mb/s\n\n"
      "   Columns   stand apart at the body's own indentation.\n\n"
      "   \xE2\x94\x82{bang}\xE2\x94\x82pling  \xE2\x94\x82\n\n"
      "\t*starred, and a tab\n\n"
      "    " +
      std::string(80, 'x') + "\n\n   Joined\n   again.\n";
  ParseEntry(text, DictdStyle::kTagged, entry);
  // A paragraph that ends in a line end is one whose lines are kept; running text has none. The
  // body's indentation of 3 is taken off, so 4 blanks leave 1 and a tab, 8 columns, leaves 5. The
  // two braces removed from the box come back as two blanks, which keeps its right edge in place.
  EXPECT_EQ(PlainParagraphs(entry),
            (std::vector<std::string>{
                "A method of sending bits:", " Signal:      High    __    __\n       Low       |__|  |\n",
                "Rates:", " DS0      64 Kb/s\n DS1   1.544 Mb/s\n",
                "Columns   stand apart at the body's own indentation.\n",
                "\xE2\x94\x82"
                "bang  \xE2\x94\x82pling  \xE2\x94\x82\n",
                "     *starred, and a tab\n", " " + std::string(80, 'x') + "\n", "Joined again."}));
  DoorEntry door = ConvertEntry(entry);
  // The signal diagram, the rates, the columns, the box, the starred line and the row of x.
  EXPECT_EQ(door.kept_blocks, 6u);
  // A kept line that is too long is cut, not wrapped: 81 characters become 69 and the mark AFh, 70
  // in all. The starred line already begins with blanks and gets no further one.
  EXPECT_EQ(
      door.lines,
      (std::vector<std::string>{
          "A method of sending bits:", "", " Signal:      High    __    __", "       Low       |__|  |", "",
          "Rates:", "", " DS0      64 Kb/s", " DS1   1.544 Mb/s", "",
          "Columns   stand apart at the body's own indentation.", "",
          "\xB3"
          "bang  \xB3pling  \xB3",
          "", "     *starred, and a tab", "", " " + std::string(68, 'x') + "\xAF", "", "Joined again."}));
  // The Jargon File's pronunciation stands before the body's indentation.
  SourceEntry jargon;
  ParseEntry("ASCII\n /as'kee/, n.\n\n    The predominant\n    character set.\n\n        an example\n",
             DictdStyle::kTagged, jargon);
  // The indentation taken off is the 4 of the body, not the 1 of the pronunciation line, so the
  // example at 8 keeps 4 blanks and is held as laid out.
  EXPECT_EQ(PlainParagraphs(jargon),
            (std::vector<std::string>{"/as'kee/, n.", "The predominant character set.", "    an example\n"}));
  // A kept line is not reflowed, so it needs its own blank before a mark that would make it a
  // headword line.
  EXPECT_EQ(KeptLine("^hat"), " ^hat");
}

}  // namespace

// A miss line holds the caller's name and the key word with nothing between:
// the rules that tell them apart, in their order.
TEST(ReviewMisses, TheKeyWordOfEachMissLine) {
  std::vector<Miss> misses;
  // Misses are numbered from 1 in the order they are listed, and their key words start out empty.
  for (const char* text : {"Tom TesterXYZZYPLUGH", "JOHN SMITHZMODEM", "JOHN SMITHFOOBAR", "ANN LEEFOOBAR",
                           "SOLO", "Jane DoeZMODEM"})
    misses.push_back({misses.size() + 1, text, ""});
  DecideKeyWords(misses, {"PLUGH", "MODEM", "ZMODEM"});
  std::vector<std::string> words;
  for (const Miss& miss : misses) words.push_back(miss.key_word);
  // The change from small to capital letters decides first, so the first line gives XYZZYPLUGH
  // although PLUGH is a known word. In an all-capital line the longer known word wins, ZMODEM over
  // MODEM. FOOBAR is not known, but two lines with different names end in it. SOLO has no name
  // before it and is taken whole.
  EXPECT_EQ(words, (std::vector<std::string>{"XYZZYPLUGH", "ZMODEM", "FOOBAR", "FOOBAR", "SOLO", "ZMODEM"}));
  std::vector<MissCount> counts = CountMisses(misses);
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[0].key_word, "FOOBAR");  // two each: in key word order
  EXPECT_EQ(counts[1].key_word, "ZMODEM");
  EXPECT_EQ(counts[1].lines, (std::vector<size_t>{2, 6}));
}

namespace {

// Returns a set, so neither the order of the entries nor a repeated keyword matters in the
// comparison. A file that cannot be read fails the calling test.
std::set<std::string> KeywordsOfEntries(const std::string& path) {
  std::vector<DoorEntry> entries;
  std::string error;
  EXPECT_TRUE(ReadDictionaryEntries(path, entries, error)) << error;
  std::set<std::string> keywords;
  for (const DoorEntry& entry : entries) keywords.insert(entry.keyword);
  return keywords;
}

}  // namespace

// The keywords in place are found by their headword lines alone; they must be
// those of the entries the kit's line reader makes of the same text, however
// its lines end, however long a headword line is, and past the lines a
// dictionary holds.
TEST(ImportMerge, TheKeywordsInPlaceAreThoseOfItsEntries) {
  // mkdtemp writes the name it made over the X's, so this must be an array that can be changed and
  // not a pointer to a literal.
  char pattern[] = "/tmp/import_keywords.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/comms.dic";
  std::string many;
  // Each line is 6 bytes long, which the substr(12) below relies on to take off exactly two lines.
  // With them gone the last headword is line kMaxDictLines; with them it lies two lines beyond.
  for (int n = 0; n < kMaxDictLines; ++n) many += "line\r\n";
  const std::vector<std::string> texts = {
      "^MODEM\r\n*MDM\r\nA line ^NOTHEAD\r\n^UART\r\ntext",
      "^LF\nbody\n^CR\rbody\r^CRLF\r\n\r\n^\r\n^LAST",
      "^" + std::string(100, 'K') + "TAIL\r\nbody\r\n",
      "^ONE\r\n" + many + "^PASTTHELIMIT\r\n",
      "^ONE\r\n" + many.substr(12) + "^ATTHELIMIT\r\n",
      std::string("^ONE\r\nnul") + '\0' + "here\r\n^TWO\r\n",
      "^ONE\r\n^TWO\r\n\x1a",
  };
  for (const std::string& text : texts) {
    // Some texts hold a full dictionary of lines, so the trace shows just the beginning.
    SCOPED_TRACE(text.substr(0, 40));
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before it is read back. Opening it again empties the file for the next text.
    ASSERT_TRUE(std::ofstream(path, std::ios::binary) << text);
    std::set<std::string> keywords;
    std::string error;
    bool read = ReadDictionaryKeywords(path, keywords, error);
    std::vector<DoorEntry> entries;
    std::string entries_error;
    // The two readers must agree on refusing a text as well, and with the same message; the
    // keywords are compared when both accept it.
    ASSERT_EQ(read, ReadDictionaryEntries(path, entries, entries_error));
    EXPECT_EQ(error, entries_error);
    if (read) {
      EXPECT_EQ(keywords, KeywordsOfEntries(path));
    }
  }
  // The file goes first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(pattern);
}
