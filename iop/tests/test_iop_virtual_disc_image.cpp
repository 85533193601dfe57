// The virtual ISO9660 disc built from a host folder: its layout byte by
// byte, naming, sorting, lookups and sector reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_iop_host.h"
#include "host_folder.h"
#include "kiln/iop/detail/virtual_disc_image.h"

namespace kiln::iop::detail {
namespace {

using kiln::iop::testing::FakeIopHost;
using kiln::iop::testing::HostFolder;

// Each byte is widened to uint32_t before its shift. Left as uint8_t it would promote to int, and
// a byte of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The offset counts from the start of the directory data handed to records(), while extent is a
// sector number on the disc and size is in bytes. The name keeps the raw identifier, so the two
// special entries have one-byte names holding 0 and 1.
struct Record {
    size_t offset;
    uint32_t length, extent, size;
    uint8_t flags;
    std::string name;
};

// Every record of a directory, checking both halves of the both-endian fields.
std::vector<Record> records(const std::vector<uint8_t>& data) {
    std::vector<Record> out;
    size_t offset = 0;
    while (offset < data.size()) {
        uint8_t length = data[offset];
        // A zero length byte means the rest of this sector is padding, so the walk moves to the
        // next sector start: from 2046 it goes to (0 + 1) * 2048 = 2048. At an exact boundary it
        // still advances by a whole sector, so the loop ends.
        if (length == 0) {
            offset = (offset / 2048 + 1) * 2048;
            continue;
        }
        const uint8_t* r = &data[offset];
        EXPECT_EQ(le32(r + 2), be32(r + 6));
        EXPECT_EQ(le32(r + 10), be32(r + 14));
        // The name is built from its stored length at byte 32 and not as a C string, because the
        // name of the "." record is a single zero byte and would come out empty.
        out.push_back({offset, length, le32(r + 2), le32(r + 10), r[25],
                       std::string(reinterpret_cast<const char*>(r + 33), r[32])});
        offset += length;
    }
    return out;
}

// The constructor sets the CD root after disc has been constructed, which works because the folder
// is looked at when the disc is built and not before. Keep host declared ahead of disc: members
// are initialised in declaration order and disc takes host in its initialiser.
class VirtualDisc : public ::testing::Test {
protected:
    VirtualDisc() : disc(host) { host.setHostPath(kHostPathCdRoot, root.string()); }

    std::vector<uint8_t> sector(uint32_t number) {
        // The 0xCC fill makes the later checks for zeros meaningful: a zero found in the result
        // was written by the read and was not already in the buffer.
        std::vector<uint8_t> bytes(2048, 0xCC);
        EXPECT_TRUE(disc.readVirtualSector(number, bytes.data())) << "sector " << number;
        return bytes;
    }
    // Joins the entry's sectors into one block, so record offsets run on from one sector to the
    // next and records() can step over the padding at each sector's end.
    std::vector<uint8_t> directory(const VirtualDiscEntry& entry) {
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < entry.sectorCount; ++i) {
            auto bytes = sector(entry.extent + i);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        return data;
    }

    HostFolder root;
    FakeIopHost host;
    VirtualDiscImage disc;
};

TEST_F(VirtualDisc, OneFileGivesTheSmallestVolume) {
    root.file("readme.txt", "0123456789");
    ASSERT_TRUE(disc.buildVirtualDisc());
    // The contents end with the file at sector 21, yet the volume counts 32 sectors. The next test
    // uses 27 sectors and gets 32 as well.
    EXPECT_EQ(disc.volumeSectors(), 32u);
    auto pvd = sector(16);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&pvd[1]), 5), "CD001");
    EXPECT_EQ(pvd[6], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&pvd[8]), 32), "KILN" + std::string(28, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&pvd[40]), 32), "KILN VIRTUAL DISC" + std::string(15, ' '));
    // The volume size is stored in both byte orders: the little-endian half at 80 begins with its
    // low byte, and the big-endian half at 84 ends with it at 87.
    EXPECT_EQ(pvd[80], 32);
    EXPECT_EQ(pvd[87], 32);
    EXPECT_EQ(le32(&pvd[80]), 32u);
    EXPECT_EQ(pvd[120] | (pvd[121] << 8), 1);
    EXPECT_EQ(pvd[124] | (pvd[125] << 8), 1);
    // 2048 is 0x0800, so the little-endian half reads 00 08 at 128 and the big-endian half 08 00
    // at 130.
    EXPECT_EQ(pvd[128] | (pvd[129] << 8), 2048);
    EXPECT_EQ(pvd[130], 0x08);
    EXPECT_EQ(pvd[131], 0x00) << "the big-endian half";
    EXPECT_EQ(pvd[156], 34) << "root record";
    // The root record sits inside the descriptor at 156, so its fields are found by adding the
    // record offsets: extent at 156 + 2, size at 156 + 10, flags at 156 + 25.
    EXPECT_EQ(le32(&pvd[158]), 20u);
    EXPECT_EQ(le32(&pvd[166]), 2048u);
    EXPECT_EQ(pvd[181], 2);
    EXPECT_EQ(pvd[881], 1);
    // 72 is the first byte after the volume name (40 + 32), 132 the first after the block size,
    // and 190 the first after the root record (156 + 34).
    for (size_t i : {size_t{72}, size_t{132}, size_t{813}, size_t{190}}) EXPECT_EQ(pvd[i], 0) << "zero, not spaces, at " << i;
    auto terminator = sector(17);
    EXPECT_EQ(terminator[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&terminator[1]), 5), "CD001");
    EXPECT_EQ(terminator[6], 1);
    // Sectors 0 and 15 are the first and last ahead of the volume descriptor. Sectors 18 and 19
    // lie between the terminator and the root directory at 20.
    for (uint32_t zero : {0u, 15u, 18u, 19u}) {
        auto bytes = sector(zero);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 2048) << zero;
    }

    auto rootRecords = records(sector(20));
    ASSERT_EQ(rootRecords.size(), 3u);
    EXPECT_EQ(rootRecords[0].name, std::string(1, '\0'));
    EXPECT_EQ(rootRecords[0].length, 34u);
    EXPECT_EQ(rootRecords[1].name, std::string(1, '\1'));
    EXPECT_EQ(rootRecords[1].extent, 20u) << "the root's parent is the root";
    // The two special records take 33 + 1 = 34 bytes each and need no pad byte, so the first real
    // record starts at 68.
    EXPECT_EQ(rootRecords[2].offset, 68u);
    EXPECT_EQ(rootRecords[2].length, 46u) << "33 + 12 + one pad byte";
    EXPECT_EQ(rootRecords[2].name, "README.TXT;1");
    EXPECT_EQ(rootRecords[2].extent, 21u);
    EXPECT_EQ(rootRecords[2].size, 10u);
    EXPECT_EQ(rootRecords[2].flags, 0);
    auto data = sector(21);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()), 10), "0123456789");
    EXPECT_EQ(std::count(data.begin() + 10, data.end(), 0), 2038);
}

TEST_F(VirtualDisc, FoldersComeFirstInPreOrderThenTheFiles) {
    root.file("sub/a", "A");
    root.file("b.bin", std::string(3000, 'b'));
    root.file("sub/deeper/c", "C");
    root.file("empty", "");
    ASSERT_TRUE(disc.buildVirtualDisc());
    const auto& entries = disc.entries();
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.isoName);
    // The list is depth first with each folder's children sorted, but extents are handed out in
    // two passes over it: folders get 20, 21 and 22, then the files follow from 23 in the same
    // order.
    EXPECT_EQ(names, (std::vector<std::string>{"", "B.BIN;1", "EMPTY;1", "SUB", "A;1", "DEEPER", "C;1"}));
    const VirtualDiscEntry* sub = disc.findDiscEntry("sub");
    const VirtualDiscEntry* deeper = disc.findDiscEntry("sub/deeper");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(entries[0].extent, 20u);
    EXPECT_EQ(sub->extent, 21u);
    EXPECT_EQ(deeper->extent, 22u);
    EXPECT_EQ(disc.findDiscEntry("b.bin")->extent, 23u) << "files after every folder";
    EXPECT_EQ(disc.findDiscEntry("b.bin")->sectorCount, 2u);
    // With a sector count of 0 the next extent does not move on, so "empty" and "sub/a" both have
    // extent 25.
    EXPECT_EQ(disc.findDiscEntry("empty")->extent, 25u) << "an empty file takes no sector";
    EXPECT_EQ(disc.findDiscEntry("empty")->sectorCount, 0u);
    EXPECT_EQ(disc.findDiscEntry("sub/a")->extent, 25u);
    EXPECT_EQ(disc.findDiscEntry("sub/deeper/c")->extent, 26u);

    auto subRecords = records(directory(*sub));
    ASSERT_EQ(subRecords.size(), 4u);
    EXPECT_EQ(subRecords[1].extent, 20u) << "..";
    EXPECT_EQ(subRecords[2].name, "A;1");
    EXPECT_EQ(subRecords[3].name, "DEEPER") << "no version on a folder";
    EXPECT_EQ(subRecords[3].flags, 2);
    // A folder's size is that of its directory data in whole sectors, not the total of the files
    // in it.
    EXPECT_EQ(subRecords[3].size, 2048u);

    // b.bin starts at 23 and its 3000 bytes are 2048 + 952, so sector 24 holds its tail followed
    // by zeros.
    auto last = sector(24);
    EXPECT_EQ(std::count(last.begin(), last.begin() + 952, 'b'), 952) << "the last 952 bytes of 3000";
    EXPECT_EQ(std::count(last.begin() + 952, last.end(), 0), 2048 - 952);
    std::vector<uint8_t> beyond(2048, 0xCC);
    EXPECT_FALSE(disc.readVirtualSector(32, beyond.data())) << "32 sectors in all";
    EXPECT_FALSE(disc.readVirtualSector(40, beyond.data()));
    auto gap = sector(31);
    EXPECT_EQ(std::count(gap.begin(), gap.end(), 0), 2048) << "inside the volume, past the files";
}

TEST_F(VirtualDisc, IdentifiersAreUpperCaseAsciiAndSortedAsBytes) {
    struct Case {
        std::string host;
        bool directory;
        std::string identifier;
    };
    // A name that already carries a version keeps it and gets no second one. The 250-character
    // name is cut to 200 before the version is added, so the identifier ends at 202 characters.
    const Case cases[] = {
        {"readme.txt", false, "README.TXT;1"},
        {"\xC3\xA9t\xC3\xA9.dat", false, "__T__.DAT;1"},  // each byte of a non-ASCII letter
        {"keep;2", false, "KEEP;2"},
        {"Folder", true, "FOLDER"},
        {std::string(250, 'x'), false, std::string(200, 'X') + ";1"},
    };
    for (const Case& c : cases) EXPECT_EQ(isoIdentifier(c.host, c.directory), c.identifier) << c.host;

    // The version is dropped only where a number follows the semicolon in these cases; a bare ";"
    // or a letter after it stays part of the name.
    EXPECT_EQ(normalizeIsoName("file.bin;1"), "FILE.BIN");
    EXPECT_EQ(normalizeIsoName("FILE.BIN"), "FILE.BIN");
    EXPECT_EQ(normalizeIsoName("name;"), "NAME;");
    EXPECT_EQ(normalizeIsoName("a;b"), "A;B");

    // "b" and "B" must be two separate files, so this part needs a host file system that tells
    // case apart.
    root.file("b", "1");
    root.file("B", "2");
    root.file("ab", "3");
    root.file("a", "4");
    root.file("\xC3\xA9", "5");
    ASSERT_TRUE(disc.buildVirtualDisc());
    std::vector<std::string> order;
    std::vector<std::string> hosts;
    // Starts at 1 because entry 0 is the root, whose identifier is empty.
    for (size_t i = 1; i < disc.entries().size(); ++i) {
        order.push_back(disc.entries()[i].isoName);
        hosts.push_back(disc.entries()[i].hostPath.filename().string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A;1", "AB;1", "B;1", "B;1", "__;1"})) << "as bytes: ';' before 'B'";
    EXPECT_EQ(hosts[2], "B") << "equal identifiers keep the order of their host names";
    EXPECT_EQ(hosts[3], "b");
    auto data = sector(disc.findDiscEntry("b")->extent);
    EXPECT_EQ(data[0], '2') << "a lookup finds the first of the two";
}

TEST_F(VirtualDisc, RecordsNeverCrossASectorBoundary) {
    // 36 identifiers of 52 characters: records of 86 bytes, of which 23 fit a
    // sector after "." and "..".
    for (int i = 0; i < 36; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d%s", i, std::string(48, 'n').c_str());
        root.file(name, "x");
    }
    // A record is 33 + 52 + 1 pad = 86 bytes. After the 68 bytes of "." and ".." there is room for
    // 1980 / 86 = 23 records, ending at 2046, so the remaining 13 go to a second sector.
    ASSERT_TRUE(disc.buildVirtualDisc());
    const VirtualDiscEntry& top = disc.entries()[0];
    EXPECT_EQ(top.sectorCount, 2u);
    EXPECT_EQ(top.size, 4096u);
    auto all = records(directory(top));
    ASSERT_EQ(all.size(), 38u);
    for (const Record& r : all) EXPECT_LE(r.offset % 2048 + r.length, 2048u) << r.name;
    EXPECT_EQ(all[24].offset, 68u + 22 * 86) << "the last record of the first sector";
    EXPECT_EQ(all[25].offset, 2048u) << "the next one starts the second sector";
    EXPECT_EQ(disc.entries()[1].extent, 22u) << "files follow the root's two sectors";
}

TEST_F(VirtualDisc, PathsFindEntriesTheWayTheGuestWritesThem) {
    root.file("sub/a", "A");
    struct Case {
        const char* path;
        const char* found;  // identifier, nullptr for none
    };
    const Case cases[] = {
        {"cdrom0:\\SUB\\A;1", "A;1"},
        {"cdrom:/sub/a", "A;1"},
        {"sub/A", "A;1"},
        {"\\sub\\.\\a", "A;1"},
        {"sub//a", "A;1"},
        {"sub/../a", nullptr},
        {"host0:sub/a", nullptr},
        {"mc0:sub/a", nullptr},
        {"sub/b", nullptr},
        {"sub/a/more", nullptr},
        {"cdrom0:", ""},
        {"SUB", "SUB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // No build is called in this test: the first lookup builds the disc by itself.
        const VirtualDiscEntry* entry = disc.findDiscEntry(c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->isoName, c.found);
        }
    }
}

TEST_F(VirtualDisc, BuildsOnceAndOnlyFromARealFolder) {
    {
        FakeIopHost unconfigured;
        VirtualDiscImage none(unconfigured);
        EXPECT_FALSE(none.buildVirtualDisc());
        EXPECT_EQ(none.findDiscEntry("a"), nullptr);
    }
    HostFolder other;
    // The link points at a real, usable folder, so a refusal can only come from the root being a
    // link.
    std::filesystem::create_directory_symlink(root.path(), other.path() / "link");
    other.file("plain", "x");
    for (const std::string& bad : {(other.path() / "link").string(), (other.path() / "plain").string(),
                                   (other.path() / "missing").string()}) {
        FakeIopHost badHost;
        badHost.setHostPath(kHostPathCdRoot, bad);
        VirtualDiscImage image(badHost);
        EXPECT_FALSE(image.buildVirtualDisc()) << bad;
        std::vector<uint8_t> bytes(2048);
        EXPECT_FALSE(image.readVirtualSector(16, bytes.data()));
    }

    root.file("kept", "k");
    std::filesystem::create_symlink(root.path() / "kept", root.path() / "linked");
    std::filesystem::create_directory_symlink(other.path(), root.path() / "linkedfolder");
    ASSERT_TRUE(disc.buildVirtualDisc());
    EXPECT_EQ(disc.entries().size(), 2u) << "links are skipped";
    root.file("later", "l");
    EXPECT_TRUE(disc.buildVirtualDisc());
    EXPECT_EQ(disc.findDiscEntry("later"), nullptr) << "the tree stays as first built";

    // Reading a sector opens the host file and leaves it open, which the count of 1 shows.
    sector(disc.findDiscEntry("kept")->extent);
    EXPECT_EQ(host.openFileCount(), 1u);
    disc.reset();
    EXPECT_EQ(host.openFileCount(), 0u) << "reset closes the files";
    EXPECT_NE(disc.findDiscEntry("later"), nullptr) << "and builds afresh";
}

TEST_F(VirtualDisc, AFileThatCannotBeReadFailsItsSectors) {
    root.file("gone", std::string(100, 'g'));
    ASSERT_TRUE(disc.buildVirtualDisc());
    // The file is removed after the build but before its first read. Had a sector been read
    // earlier, the disc would hold the file open, and on POSIX systems an open file stays readable
    // after removal.
    std::filesystem::remove(root.path() / "gone");
    std::vector<uint8_t> bytes(2048);
    EXPECT_FALSE(disc.readVirtualSector(disc.findDiscEntry("gone")->extent, bytes.data()));
}

}  // namespace
}  // namespace kiln::iop::detail
