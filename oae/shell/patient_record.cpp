// The patient record and its 132-byte layout inside data files.
#include <cstring>

#include "oae/shell/patient.h"

// Holds the current patient and converts a record to and from the fixed block stored in data
// files. Writing zero-fills each text field before copying. Reading goes through a temporary copy
// and then patient_set_field, the same routine the Info form uses to clean its fields, so text
// from a file ends up terminated and without control characters.
patient_record g_patient;

namespace {

// Field places of the 132-byte layout: offset and size in bytes.
struct block_field {
    std::size_t offset, size;
};
constexpr block_field COMMENT_AT{0, 70};
constexpr block_field THRESHOLD_AT{70, 12};
constexpr block_field LAST_NAME_AT{82, 13};
constexpr block_field FIRST_NAME_AT{95, 12};
constexpr std::size_t EAR_AT = 107;
constexpr block_field ID_AT{108, 12};
constexpr block_field BIRTHDATE_AT{120, 12};
static_assert(BIRTHDATE_AT.offset + BIRTHDATE_AT.size == PATIENT_BLOCK_SIZE);

// The record's buffers are as large as the block's fields.
static_assert(sizeof(patient_record{}.comment) == COMMENT_AT.size);
static_assert(sizeof(patient_record{}.threshold) == THRESHOLD_AT.size);
static_assert(sizeof(patient_record{}.last_name) == LAST_NAME_AT.size);
static_assert(sizeof(patient_record{}.first_name) == FIRST_NAME_AT.size);
static_assert(sizeof(patient_record{}.id) == ID_AT.size);
static_assert(sizeof(patient_record{}.birthdate) == BIRTHDATE_AT.size);

// Clearing first keeps older block contents from surviving behind a shorter text. For the
// threshold, size 12, at most 11 characters are copied, so byte 81 stays zero as the terminator.
void put_field(uint8_t* block, block_field at, const char* text) {
    std::memset(block + at.offset, 0, at.size);
    std::size_t n = strnlen(text, at.size - 1);
    std::memcpy(block + at.offset, text, n);
}

void get_field(const uint8_t* block, block_field at, char* out) {
    // Large enough for the longest field even when it has no terminator: the comment then fills
    // text[0..69] and the zero goes to text[70].
    char text[PATIENT_BLOCK_SIZE + 1];
    std::size_t n = 0;
    while (n < at.size && block[at.offset + n] != 0) {
        text[n] = static_cast<char>(block[at.offset + n]);
        ++n;
    }
    text[n] = 0;
    patient_set_field(out, at.size, text);
}

}  // namespace

void patient_set_field(char* field, std::size_t size, const char* text) {
    if (size == 0) return;
    std::size_t n = 0;
    // A null text gives an empty field. With size 12 the loop ends at n = 11, which leaves the
    // last byte for the terminator.
    for (; text && text[n] && n + 1 < size; ++n) {
        // Unsigned, because where char is signed, codes above 127 would be negative and turn into
        // blanks.
        const unsigned char c = static_cast<unsigned char>(text[n]);
        field[n] = (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
    }
    field[n] = 0;
}

void patient_to_block(const patient_record& p, uint8_t* block) {
    put_field(block, COMMENT_AT, p.comment);
    put_field(block, THRESHOLD_AT, p.threshold);
    put_field(block, LAST_NAME_AT, p.last_name);
    put_field(block, FIRST_NAME_AT, p.first_name);
    block[EAR_AT] = static_cast<uint8_t>(p.ear == 'R' ? 'R' : 'L');
    put_field(block, ID_AT, p.id);
    put_field(block, BIRTHDATE_AT, p.birthdate);
}

void patient_from_block(const uint8_t* block, patient_record* p) {
    get_field(block, COMMENT_AT, p->comment);
    get_field(block, THRESHOLD_AT, p->threshold);
    get_field(block, LAST_NAME_AT, p->last_name);
    get_field(block, FIRST_NAME_AT, p->first_name);
    p->ear = (block[EAR_AT] == 'R' || block[EAR_AT] == 'r') ? 'R' : 'L';
    get_field(block, ID_AT, p->id);
    get_field(block, BIRTHDATE_AT, p->birthdate);
}
