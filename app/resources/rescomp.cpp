// Compiles the application's resource definitions (Vorlane.rdef) into a resource fork in the
// standard format: header, resource data, resource map with its type and reference lists.
//
//   rescomp INPUT.rdef OUTPUT.rsrc [VERSION]
//
// "^0" in a text is replaced by VERSION. Only the types the program uses are known: MBAR,
// MENU, DITL, ALRT, STR.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the high byte first, since resource forks are big-endian whatever machine runs this
// tool: 0x0081 becomes 00 81. Negative ids are passed in as their two's complement bits.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, uint16_t(v >> 16));
    Put16(b, uint16_t(v));
}

// UTF-8 to MacRoman for the characters the definitions use.
std::string ToMacRoman(const std::string& utf8) {
    static const std::map<std::string, char> table = {
        {"…", char(0xC9)}, {"©", char(0xA9)}, {"–", char(0xD0)}, {"—", char(0xD1)},
        {"“", char(0xD2)}, {"”", char(0xD3)}, {"‘", char(0xD4)}, {"’", char(0xD5)},
        {"é", char(0x8E)}, {"è", char(0x8F)}, {"ä", char(0x8A)}, {"ö", char(0x9A)},
        {"ü", char(0x9F)}, {"μ", char(0xB5)}};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then
        // pass the ASCII test.
        unsigned char c = utf8[i];
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence: "…" is E2 80 A6, so n is 3 and the three
        // bytes become the single byte C9. A stray or cut-off sequence matches no table entry and
        // ends in the error below.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        auto it = table.find(utf8.substr(i, n));
        if (it == table.end())
            throw std::runtime_error("no MacRoman form for " + utf8.substr(i, n));
        out += it->second;
        i += n;
    }
    return out;
}

// Writes a length byte and then the text. The limit applies after conversion, so "…" counts as one
// byte, not three: "Open…" is stored as 05 4F 70 65 6E C9.
void PutPascal(Bytes& b, const std::string& utf8) {
    std::string s = ToMacRoman(utf8);
    if (s.size() > 255)
        throw std::runtime_error("text longer than 255 bytes: " + utf8);
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// One compiled resource. The type must be exactly four characters, because Fork copies them
// directly into the type list; data excludes the length word, which Fork adds.
struct Resource {
    std::string type;
    int16_t id;
    Bytes data;
};

// Reads one line's tokens: words, numbers, "quoted text" and (a b c d) rectangles.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == ':') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                throw std::runtime_error("unterminated text: " + line);
            // The quotes stay on the token, which lets Text tell a text from a bare word. There is
            // no escape, so a text cannot contain a double quote.
            out.push_back(line.substr(i, end - i + 1));
            i = end + 1;
        } else if (c == '(') {
            size_t end = line.find(')', i);
            if (end == std::string::npos)
                throw std::runtime_error("unterminated rect: " + line);
            out.push_back(line.substr(i, end - i + 1));
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t:", i);
            if (end == std::string::npos)
                end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

std::string Text(const std::string& token, const std::string& version) {
    if (token.size() < 2 || token.front() != '"')
        throw std::runtime_error("expected text: " + token);
    std::string s = token.substr(1, token.size() - 2);
    for (size_t p; (p = s.find("^0")) != std::string::npos;)
        s.replace(p, 2, version);
    return s;
}

// Drops the parentheses and reads four numbers, written in the order given. All four are parsed
// before the first is appended, so a bad rectangle adds nothing. Negative coordinates work: -1 is
// stored as FF FF.
void PutRect(Bytes& b, const std::string& token) {
    std::istringstream in(token.substr(1, token.size() - 2));
    int v[4];
    for (int& x : v)
        if (!(in >> x))
            throw std::runtime_error("bad rectangle: " + token);
    for (int x : v)
        Put16(b, uint16_t(int16_t(x)));
}

// Reads the definitions line by line. MENU and DITL open a resource that the following item lines
// extend; the other types are complete on one line. The menu and ditl pointers refer to elements
// of out, and push_back may move those, so every branch that adds a resource first closes the menu
// and then clears or replaces ditl before it is used again.
std::vector<Resource> Compile(std::istream& in, const std::string& version) {
    std::vector<Resource> out;
    Resource* menu = nullptr;
    Resource* ditl = nullptr;
    int menuItems = 0;
    uint32_t flags = 0;
    // Completes the open menu, if there is one. The enable flags lie at byte 10, after five 16-bit
    // fields, and are written high byte first. An enabled item, a separator and another enabled
    // item give 1 + 2 + 8 = 11, stored as 00 00 00 0B.
    auto finishMenu = [&] {
        if (!menu)
            return;
        menu->data.push_back(0);  // end of the item list
        uint32_t f = flags;
        for (int i = 0; i < 4; ++i)
            menu->data[10 + i] = uint8_t(f >> (24 - 8 * i));
        menu = nullptr;
    };
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        auto t = Tokens(line);
        if (t.empty())
            continue;
        try {
            const std::string& k = t[0];
            if (k == "MBAR") {
                finishMenu();
                ditl = nullptr;
                Resource r{"MBAR", int16_t(std::stoi(t.at(1))), {}};
                // The tokens besides the keyword and the id are menu ids, preceded by their count:
                // "MBAR 128 128 129" has four tokens and yields 00 02 00 80 00 81. The at(1) above
                // has already thrown if the id is missing, so the subtraction cannot wrap.
                Put16(r.data, uint16_t(t.size() - 2));
                for (size_t i = 2; i < t.size(); ++i)
                    Put16(r.data, uint16_t(std::stoi(t[i])));
                out.push_back(r);
            } else if (k == "MENU") {
                finishMenu();
                ditl = nullptr;
                out.push_back({"MENU", int16_t(std::stoi(t.at(1))), {}});
                menu = &out.back();
                Put16(menu->data, uint16_t(menu->id));
                Put16(menu->data, 0);  // width and height: computed by the Menu Manager
                Put16(menu->data, 0);
                Put16(menu->data, 0);  // standard menu definition
                Put16(menu->data, 0);
                Put32(menu->data, 0);  // enable flags, filled in at the end
                PutPascal(menu->data, Text(t.at(2), version));
                menuItems = 0;
                flags = 1;  // the menu itself is enabled
            } else if (k == "item" && menu) {
                ++menuItems;
                PutPascal(menu->data, Text(t.at(1), version));
                uint8_t key = 0;
                bool enabled = true;
                // The words after the title are optional. "key" takes the first character of the
                // next token, and at() throws if that token is missing.
                for (size_t i = 2; i < t.size(); ++i) {
                    if (t[i] == "key")
                        key = uint8_t(t.at(++i).at(0));
                    if (t[i] == "disabled")
                        enabled = false;
                }
                menu->data.insert(menu->data.end(), {0, key, 0, 0});  // icon, key, mark, style
                // Bit 0 stands for the menu and bits 1 to 31 for its items. Later items have no
                // bit, and shifting by 32 or more would be undefined.
                if (enabled && menuItems < 32)
                    flags |= 1u << menuItems;
            } else if (k == "separator" && menu) {
                // A separator takes an item number, so the items after it keep the right flag bit,
                // but its own bit stays clear.
                ++menuItems;
                PutPascal(menu->data, "-");
                menu->data.insert(menu->data.end(), {0, 0, 0, 0});
            } else if (k == "DITL") {
                finishMenu();
                out.push_back({"DITL", int16_t(std::stoi(t.at(1))), {}});
                ditl = &out.back();
                Put16(ditl->data, 0xFFFF);  // item count - 1, counted up below
            } else if ((k == "button" || k == "text" || k == "icon") && ditl) {
                // The stored value is one less than the number of items. The first item turns
                // 0xFFFF into 0x10000, which the cast cuts to 0, meaning one item; the second
                // makes it 1.
                uint16_t count = uint16_t((ditl->data[0] << 8 | ditl->data[1]) + 1);
                ditl->data[0] = uint8_t(count >> 8);
                ditl->data[1] = uint8_t(count);
                Put32(ditl->data, 0);  // placeholder for the item's handle
                PutRect(ditl->data, t.at(1));
                if (k == "icon") {
                    ditl->data.push_back(32);  // iconItem
                    // The length of the data that follows: the two-byte icon id.
                    ditl->data.push_back(2);
                    // The id passes through Text, so the definition must give it in quotes.
                    Put16(ditl->data, uint16_t(std::stoi(Text(t.at(2), version))));
                } else {
                    ditl->data.push_back(k == "button" ? 4 : 8);  // btnCtrl+ctrlItem, statText
                    PutPascal(ditl->data, Text(t.at(2), version));
                    // Items must start on an even offset. The fixed part of a text item is 14
                    // bytes with its length byte, so a text of odd length needs one byte of
                    // padding; an icon item is 16 bytes and needs none.
                    if (ditl->data.size() & 1)
                        ditl->data.push_back(0);
                }
            } else if (k == "ALRT") {
                finishMenu();
                ditl = nullptr;
                Resource r{"ALRT", int16_t(std::stoi(t.at(1))), {}};
                PutRect(r.data, t.at(2));
                if (t.at(3) != "ditl" || t.at(5) != "stages")
                    throw std::runtime_error("expected: ALRT id (rect) ditl ID stages 0xNNNN");
                Put16(r.data, uint16_t(std::stoi(t.at(4))));
                // Base 16 accepts the 0x prefix. The word packs four alert stages, four bits each.
                Put16(r.data, uint16_t(std::stoul(t.at(6), nullptr, 16)));
                out.push_back(r);
            } else if (k == "STR") {
                finishMenu();
                ditl = nullptr;
                // The trailing space is part of the type and fills it to four characters.
                Resource r{"STR ", int16_t(std::stoi(t.at(1))), {}};
                PutPascal(r.data, Text(t.at(2), version));
                out.push_back(r);
            } else {
                // Also reached by an item line with no open menu, or a button, text or icon line
                // with no open DITL.
                throw std::runtime_error("unknown line");
            }
        } catch (const std::exception& e) {
            // Adds the line number to every failure, including those thrown by at() and stoi for
            // missing or malformed tokens.
            throw std::runtime_error("line " + std::to_string(lineNo) + ": " + e.what());
        }
    }
    // The last menu has no following resource line to close it, and without this would lack its
    // terminator and flags.
    finishMenu();
    return out;
}

// The standard fork: 16-byte header, 240 reserved bytes, data, then the map.
Bytes Fork(const std::vector<Resource>& resources) {
    const uint32_t dataOffset = 256;
    Bytes data;
    // Groups the resources by type. Both loops over it below run in the same sorted order, which
    // is what makes the list offsets in the type entries match the reference lists written later.
    std::map<std::string, std::vector<std::pair<int16_t, uint32_t>>> byType;
    for (const auto& r : resources) {
        // The offset is taken before the length word is added and counts from the start of the
        // data area. After a first resource of 12 bytes, the second is at 4 + 12 = 16.
        byType[r.type].push_back({r.id, uint32_t(data.size())});
        Put32(data, uint32_t(r.data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
    }
    // Room for a copy of the header, the next-map handle, the file reference number and the
    // attributes: 24 bytes. The two offsets appended below bring it to 28, where the type list
    // begins.
    Bytes map(16 + 4 + 2 + 2, 0);
    const uint16_t typeListOffset = 28;
    uint16_t typeCount = uint16_t(byType.size());
    // Counted from the start of the type list: its count word plus 8 bytes per type. Five types
    // give 2 + 40 = 42.
    uint16_t refListStart = uint16_t(2 + 8 * typeCount);
    uint16_t refCount = uint16_t(resources.size());
    // Counted from the start of the map. With five types and eight resources it is 28 + 42 + 96 =
    // 166, exactly the map's length, because no names follow.
    uint16_t nameListOffset = uint16_t(typeListOffset + refListStart + 12 * refCount);
    Put16(map, typeListOffset);
    Put16(map, nameListOffset);
    Put16(map, uint16_t(typeCount - 1));
    uint16_t refOffset = refListStart;
    for (const auto& [type, refs] : byType) {
        for (char c : type)
            map.push_back(uint8_t(c));
        Put16(map, uint16_t(refs.size() - 1));
        Put16(map, refOffset);
        // A reference takes 12 bytes, so a first type with two resources moves the next list from
        // 42 to 66.
        refOffset = uint16_t(refOffset + 12 * refs.size());
    }
    for (const auto& [type, refs] : byType) {
        for (const auto& [id, offset] : refs) {
            Put16(map, uint16_t(id));
            Put16(map, 0xFFFF);  // no name
            map.push_back(0);    // attributes
            // The format gives the data offset three bytes, next to the one-byte attributes.
            map.push_back(uint8_t(offset >> 16));
            map.push_back(uint8_t(offset >> 8));
            map.push_back(uint8_t(offset));
            Put32(map, 0);
        }
    }
    const uint32_t mapOffset = dataOffset + uint32_t(data.size());
    Bytes header;
    Put32(header, dataOffset);
    Put32(header, mapOffset);
    Put32(header, uint32_t(data.size()));
    Put32(header, uint32_t(map.size()));
    // The map starts with the same 16 bytes as the fork. They can be filled in only now, when the
    // sizes of data and map are final.
    std::copy(header.begin(), header.end(), map.begin());
    Bytes fork = header;
    fork.resize(dataOffset, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: rescomp INPUT.rdef OUTPUT.rsrc [VERSION]\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        // The fork is complete in memory before the output is opened, so an error in the
        // definitions leaves an existing output file untouched. Without a VERSION argument, "^0"
        // is replaced by nothing.
        Bytes fork = Fork(Compile(in, argc > 3 ? argv[3] : ""));
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(fork.data()), std::streamsize(fork.size()));
        // A stream that could not be opened is also in a failed state here, so this one test
        // reports that case too.
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "rescomp: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
