/*
 * Checks the built-in scale table and the functions that search it and pack its arrays into 64-bit
 * keys. Expected keys are written out by hand and compared by position, then each record's arrays
 * are checked against its keys and against each other. The searches rely on what the uniqueness
 * test establishes: names and remap keys are unique, while the other two kinds of key are shared
 * by one pair of records.
 */
#include "pipe_library/scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace midilib;

namespace {

// One expected record, matched to SCALE_TABLE by index, so the rows must keep the table's order. A
// missing row would be zero-filled and fail on its null name.
struct ExpectedScale
{
    const char* name;
    // One hex digit per semitone, with semitone 0 lowest; F marks a note that is off. Major reads
    // 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11 from the right, so C sharp goes to C.
    unsigned long long remapKey;
    // The semitones of the scale's degrees, packed the same way with degree 0 lowest.
    unsigned long long degreeKey;
    // Needed beside the key, because an unused digit is 0 and looks like semitone 0.
    unsigned int degreeCount;
};

// Keys packed from the factory remap maps and degree lists.
const ExpectedScale EXPECTED[SCALE_COUNT] = {
    {"Chromatic", 0xBA9876543210ull, 0xBA9876543210ull, 12},
    {"Black Keys Only", 0xFAF8F6FF3F1Full, 0xA8631ull, 5},
    {"5 White Keys", 0xFFFF7F54F2F0ull, 0x75420ull, 5},
    {"6 White Keys", 0xFF9F7F54F2F0ull, 0x975420ull, 6},
    {"7 White Keys (Major)", 0xBF9F7F54F2F0ull, 0xB975420ull, 7},
    {"8 Chromatic Keys", 0xFFFF76543210ull, 0x76543210ull, 8},
    {"9 Chromatic Keys", 0xFFF876543210ull, 0x876543210ull, 9},
    {"Major", 0xB99775542200ull, 0xB975420ull, 7},
    {"Minor", 0xAA8875533200ull, 0xA875320ull, 7},
    {"Harmonic Major", 0xBB8875542200ull, 0xB875420ull, 7},
    {"Harmonic Minor", 0xBB8875533200ull, 0xB875320ull, 7},
    {"Jazz/Melodic Minor", 0xB99775533200ull, 0xB975320ull, 7},
    {"Dorian", 0xAA9775533200ull, 0xA975320ull, 7},
    {"Phrygian", 0xAA8875533110ull, 0xA875310ull, 7},
    {"Lydian", 0xB99776442200ull, 0xB976420ull, 7},
    {"Mixolydian", 0xAA9775542200ull, 0xA975420ull, 7},
    {"Locrian", 0xAA8866533110ull, 0xA865310ull, 7},
    {"Major Pentatonic", 0x999777442200ull, 0x97420ull, 5},
    {"Minor Pentatonic", 0xAAA775533300ull, 0xA7530ull, 5},
    {"Suspended Pentatonic", 0xAAA775552200ull, 0xA7520ull, 5},
    {"Blues Hexatonic", 0xAAA777653300ull, 0xA76530ull, 6},
    {"Blues Seven-Note", 0xAAA776533200ull, 0xA765320ull, 7},
    {"Blues Nine-Note", 0xBA9776533200ull, 0xBA9765320ull, 9},
    {"Boogie-Woogie", 0xBA9775543200ull, 0xBA9754320ull, 9},
    {"Altered", 0xAA8866443110ull, 0xA864310ull, 7},
    {"Bebop Dominant", 0xBA9775542200ull, 0xBA975420ull, 8},
    {"Bebop Major", 0xB99875542200ull, 0xB9875420ull, 8},
    {"Bebop Minor", 0xB99875533200ull, 0xB9875320ull, 8},
    {"Bebop Dorian", 0xAA9775543200ull, 0xA9754320ull, 8},
    {"Diminished (H-W)", 0xAA9776443110ull, 0xA9764310ull, 8},
    {"Diminished (W-H)", 0xB99866533200ull, 0xB9865320ull, 8},
    {"Lydian Dominant", 0xAA9776442200ull, 0xA976420ull, 7},
    {"Whole-Tone", 0xAA8866442200ull, 0xA86420ull, 6},
    {"Augmented", 0xBB8877443300ull, 0xB87430ull, 6},
    {"Enigmatic", 0xBAA886644110ull, 0xBA86410ull, 7},
    {"Gypsy", 0xAA8876633200ull, 0xA876320ull, 7},
    {"Hungarian Major", 0xAA9776643300ull, 0xA976320ull, 7},
    {"Hungarian Minor", 0xBB8876633200ull, 0xB876320ull, 7},
    {"Leading Whole-Tone", 0xBA8866442200ull, 0xBA86420ull, 7},
    {"Mystic", 0xAAA776642200ull, 0xA76420ull, 6},
    {"Neapolitan Dorian", 0xAA9775533110ull, 0xA975310ull, 7},
    {"Neapolitan Major", 0xB99775544110ull, 0xB974310ull, 7},
    {"Neapolitan Minor", 0xBB8875533110ull, 0xB875310ull, 7},
    {"Neapolitan Mixolydian", 0xAA9775544110ull, 0xA975410ull, 7},
    {"Prometheus", 0xAA9966442200ull, 0xA96420ull, 6},
    {"Algerian", 0xBB8876533200ull, 0xB8765320ull, 8},
    {"Arabian", 0xAA8866542200ull, 0xA865420ull, 7},
    {"Egyptian", 0xBB8875544110ull, 0xB875410ull, 7},
    {"Egyptian Pentatonic", 0x888877551110ull, 0x87510ull, 5},
    {"Minor Locrian", 0xAA8866533200ull, 0xA865320ull, 7},
    {"Oriental", 0xAA9966544110ull, 0xA965410ull, 7},
    {"Persian", 0xBB8866544110ull, 0xB865410ull, 7},
    {"Phrygian Dominant", 0xAA8875544110ull, 0xA875410ull, 7},
    {"Saba", 0xAA8876633110ull, 0xA876310ull, 7},
    {"Syrian", 0xBB8885544110ull, 0xB85410ull, 6},
    {"Akebono Pentatonic", 0x999777333200ull, 0x97320ull, 5},
    {"Chinese", 0xBB7776444000ull, 0xB7640ull, 5},
    {"Hirajoshi Pentatonic", 0x888877333200ull, 0x87320ull, 5},
    {"Iwato Pentatonic", 0xAAA666551110ull, 0xA6510ull, 5},
    {"Kokinjoshi Pentatonic", 0xAAA775511110ull, 0xA7510ull, 5},
    {"Pelog Pentatonic", 0x888877333110ull, 0x87310ull, 5},
    {"Yo", 0x999775552200ull, 0x97520ull, 5},
    {"Mela Kosalam", 0xB99776643300ull, 0xB976320ull, 7},
    {"Mela Ramapriya", 0xAA9776633110ull, 0xA976310ull, 7},
    {"Mela Rhisabhapriya", 0xAA8876642200ull, 0xA876420ull, 7},
};

} // namespace

TEST(ScaleTable, EveryRecordHasItsPackedKeys)
{
    for (unsigned long i = 0; i < SCALE_COUNT; ++i) {
        const scale_info_t& s = SCALE_TABLE[i];
        const ExpectedScale& e = EXPECTED[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(s.name, e.name);
        EXPECT_EQ(s.remapKey, e.remapKey);
        EXPECT_EQ(s.degreeKey, e.degreeKey);
        EXPECT_EQ(s.degreeCount, e.degreeCount);
        // Every key is the packing of its own array.
        EXPECT_EQ(scale_pack(s.remap, 12), s.remapKey);
        // The expected rows have no note-to-degree key, so here it is only compared with its own
        // array. The next test derives that array's contents from the degree list.
        EXPECT_EQ(scale_pack(s.noteToDegree, 12), s.noteToDegreeKey);
        EXPECT_EQ(scale_pack(s.degrees, s.degreeCount), s.degreeKey);
        // The name is NUL-padded.
        const size_t len = std::strlen(s.name);
        for (size_t k = len; k < sizeof s.name; ++k)
            EXPECT_EQ(s.name[k], '\0');
    }
}

// Rebuilds each note-to-degree map by searching the degree list for every semitone, so the two
// arrays of a record cannot drift apart.
TEST(ScaleTable, DegreeListsAndNoteToDegreeMapsAgree)
{
    // Minor departs from the rule that a semitone outside the scale is off: 9 and 11, the natural
    // 6th and 7th, give degrees 5 and 6 just as 8 and 10 do.
    const unsigned char minorMap[12] = {0, 15, 1, 2, 15, 3, 15, 4, 5, 5, 6, 6};
    for (const scale_info_t& s : SCALE_TABLE) {
        SCOPED_TRACE(s.name);
        // These bounds are asserted because the loops below index the degree array by the count.
        ASSERT_GE(s.degreeCount, 1u);
        ASSERT_LE(s.degreeCount, 12u);
        // Strictly rising degrees also rule out duplicates, so a semitone matches at most one
        // degree.
        for (unsigned d = 1; d < s.degreeCount; ++d)
            EXPECT_LT(s.degrees[d - 1], s.degrees[d]);
        for (unsigned d = s.degreeCount; d < 12; ++d)
            EXPECT_EQ(s.degrees[d], 0);
        for (int semitone = 0; semitone < 12; ++semitone) {
            EXPECT_TRUE(s.remap[semitone] < 12 || s.remap[semitone] == SCALE_OFF);
            unsigned char degree = SCALE_OFF;
            // Stops at the count: the zero padding behind it would otherwise match semitone 0 and
            // turn degree 0 into degree 11.
            for (unsigned d = 0; d < s.degreeCount; ++d) {
                if (s.degrees[d] == semitone)
                    degree = static_cast<unsigned char>(d);
            }
            if (std::strcmp(s.name, "Minor") == 0)
                degree = minorMap[semitone];
            EXPECT_EQ(s.noteToDegree[semitone], degree) << "semitone " << semitone;
        }
    }
}

TEST(ScaleTable, UniquenessOfNamesAndKeys)
{
    std::set<std::string> names;
    std::set<unsigned long long> remapKeys;
    for (const scale_info_t& s : SCALE_TABLE) {
        // insert reports false in second when the value is already in the set.
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        EXPECT_TRUE(remapKeys.insert(s.remapKey).second) << s.name;
    }
    // Degree and note-to-degree keys repeat only for "7 White Keys (Major)"
    // and "Major", so lookups by those keys find record 4 first.
    for (unsigned long i = 0; i < SCALE_COUNT; ++i) {
        for (unsigned long j = i + 1; j < SCALE_COUNT; ++j) {
            const bool sharedPair = i == 4 && j == 7;
            // Comparing two truth values makes this fail both for an unexpected duplicate and for
            // a difference inside the one pair that must agree.
            EXPECT_EQ(SCALE_TABLE[i].degreeKey == SCALE_TABLE[j].degreeKey, sharedPair)
                << i << " " << j;
            EXPECT_EQ(SCALE_TABLE[i].noteToDegreeKey == SCALE_TABLE[j].noteToDegreeKey, sharedPair)
                << i << " " << j;
        }
    }
    // Comparing addresses shows that a search returns the table's own record, not merely an equal
    // one, so its index can be taken by subtracting SCALE_TABLE.
    for (const scale_info_t& s : SCALE_TABLE) {
        EXPECT_EQ(scale_find(s.remapKey, SCALE_TYPE_REMAP), &s);
        EXPECT_EQ(scale_find(s.name), &s);
    }
}

TEST(ScaleFind, ByKeyAndByName)
{
    // This is also the degree key of "Major", record 7; the earlier record wins.
    const scale_info_t* s = scale_find(0x0B975420ull, SCALE_TYPE_DEGREE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, &SCALE_TABLE[4]);
    EXPECT_STREQ(s->name, "7 White Keys (Major)");
    // From the lowest digit: C is degree 0, C sharp is off, D is 1, and so on up to B as degree 6.
    EXPECT_EQ(scale_find(0x6F5F4F32F1F0ull, SCALE_TYPE_NOTE_TO_DEGREE), &SCALE_TABLE[4]);

    // Remap keys differ between the two major records, so this one reaches "Major" itself.
    s = scale_find(0xB99775542200ull, SCALE_TYPE_REMAP);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "Major");

    EXPECT_EQ(scale_find(0x123ull, SCALE_TYPE_REMAP), nullptr);
    // The key is a valid degree key, so only the unknown type can make these two searches fail.
    EXPECT_EQ(scale_find(0x0B975420ull, static_cast<scale_type_e>(3)), nullptr);
    EXPECT_EQ(scale_find(0x0B975420ull, static_cast<scale_type_e>(-1)), nullptr);

    // Names must match exactly: case counts, and a trailing space is not trimmed.
    EXPECT_EQ(scale_find("minor"), nullptr);
    EXPECT_EQ(scale_find("Minor"), &SCALE_TABLE[8]);
    EXPECT_EQ(scale_find("Minor "), nullptr);
    EXPECT_EQ(scale_find(""), nullptr);
    EXPECT_EQ(scale_find(static_cast<const char*>(nullptr)), nullptr);
}

TEST(ScalePack, PackAndUnpack)
{
    const unsigned char major[7] = {0, 2, 4, 5, 7, 9, 11};
    // Entry i takes bits 4i to 4i + 3, so the 11 at index 6 lands in bits 24 to 27.
    EXPECT_EQ(scale_pack(major, 7), 0x0B975420ull);
    EXPECT_EQ(scale_pack(major, 0), 0ull);

    // Only the low nibble counts, and only the first 16 entries.
    unsigned char many[20];
    for (int i = 0; i < 20; ++i)
        many[i] = static_cast<unsigned char>(0xF0 | (i & 0x0F));
    EXPECT_EQ(scale_pack(many, 20), 0xFEDCBA9876543210ull);

    unsigned char out[12];
    // The filler shows that unpacking writes all 12 entries: those beyond the key's seven digits
    // must become 0, not stay 0xEE.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_TRUE(scale_unpack(out, 12, 0x0B975420ull));
    const unsigned char expected[12] = {0, 2, 4, 5, 7, 9, 11, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, expected, 12));

    // Two entries more than the 16 digits a key can hold. They must read 0, and a plain shift
    // cannot supply that, since shifting a 64-bit value by 64 or more is undefined.
    unsigned char wide[18];
    std::memset(wide, 0xEE, sizeof wide);
    ASSERT_TRUE(scale_unpack(wide, 18, 0xFEDCBA9876543210ull));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(wide[i], i);
    EXPECT_EQ(wide[16], 0);
    EXPECT_EQ(wide[17], 0);

    // A null destination is refused, whereas a count of 0 succeeds and writes nothing.
    EXPECT_FALSE(scale_unpack(nullptr, 12, 1));
    unsigned char untouched = 0xEE;
    EXPECT_TRUE(scale_unpack(&untouched, 0, 1));
    EXPECT_EQ(untouched, 0xEE);
}
