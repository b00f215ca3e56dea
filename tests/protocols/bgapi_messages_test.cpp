// The BGAPI message table against the published protocol's rows.
#include "protocols/bgapi_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace kx;

namespace {

constexpr std::array<int, 10> kCommandsPerClass = {18, 9, 6, 9, 12, 8, 11, 21, 7, 4};
constexpr std::array<int, 10> kEventsPerClass = {7, 1, 3, 5, 7, 5, 2, 4, 0, 1};

std::array<std::uint8_t, 4> header(int row) {
    const auto& h = bgapiMessages[row].header;
    return {h[0], h[1], h[2], h[3]};
}

TEST(BgapiMessages, BlocksRunByClassThenIdWithThePublishedCounts) {
    int row = 0;
    for (int block = 0; block < 3; ++block) {
        const bool events = block == 2;
        for (int cls = 0; cls < kBgapiClassCount; ++cls) {
            const int count = events ? kEventsPerClass[cls] : kCommandsPerClass[cls];
            for (int id = 0; id < count; ++id, ++row) {
                SCOPED_TRACE(row);
                EXPECT_EQ(bgapiMessages[row].header[0], events ? 0x80 : 0x00);
                EXPECT_EQ(bgapiMessages[row].header[2], cls);
                EXPECT_EQ(bgapiMessages[row].header[3], id);
            }
        }
    }
    EXPECT_EQ(row, kBgapiMessageCount);
}

TEST(BgapiMessages, RowsTheLinkSendsOrHandleCarryTheirPublishedHeaderAndTypes) {
    struct Row {
        int row;
        std::array<std::uint8_t, 4> header;
        std::uint32_t types;
    };
    const Row rows[] = {
        // commands sent
        {kCommandSystemReset, {0x00, 0x01, 0x00, 0x00}, 0x2},
        {kCommandConnectionDisconnect, {0x00, 0x01, 0x03, 0x00}, 0x2},
        {kCommandConnectionGetStatus, {0x00, 0x01, 0x03, 0x07}, 0x2},
        {kCommandAttclientReadByHandle, {0x00, 0x03, 0x04, 0x04}, 0x42},
        {kCommandAttclientAttributeWrite, {0x00, 0x04, 0x04, 0x05}, 0x842},
        {kCommandGapSetMode, {0x00, 0x02, 0x06, 0x01}, 0x22},
        {kCommandGapDiscover, {0x00, 0x01, 0x06, 0x02}, 0x2},
        {kCommandGapConnectDirect, {0x00, 0x0F, 0x06, 0x03}, 0x44442A},
        {kCommandGapEndProcedure, {0x00, 0x00, 0x06, 0x04}, 0x0},
        {kCommandGapSetScanParameters, {0x00, 0x05, 0x06, 0x07}, 0x244},
        {kCommandHardwareSetSoftTimer, {0x00, 0x06, 0x07, 0x01}, 0x226},
        // responses and events handled
        {kResponseConnectionDisconnect, {0x00, 0x03, 0x03, 0x00}, 0x42},
        {kResponseAttclientReadByHandle, {0x00, 0x03, 0x04, 0x04}, 0x42},
        {kResponseGapSetMode, {0x00, 0x02, 0x06, 0x01}, 0x4},
        {kResponseGapEndProcedure, {0x00, 0x02, 0x06, 0x04}, 0x4},
        {kResponseGapSetScanParameters, {0x00, 0x02, 0x06, 0x07}, 0x4},
        {kResponseHardwareSetSoftTimer, {0x00, 0x02, 0x07, 0x01}, 0x4},
        {kEventSystemProtocolError, {0x80, 0x02, 0x00, 0x06}, 0x4},
        {kEventAttributesValue, {0x80, 0x07, 0x02, 0x00}, 0x84422},
        {kEventConnectionStatus, {0x80, 0x10, 0x03, 0x00}, 0x24442A22},
        {kEventConnectionDisconnected, {0x80, 0x03, 0x03, 0x04}, 0x42},
        {kEventAttclientProcedureCompleted, {0x80, 0x05, 0x04, 0x01}, 0x442},
        {kEventAttclientAttributeValue, {0x80, 0x05, 0x04, 0x05}, 0x8242},
        {kEventGapScanResponse, {0x80, 0x0B, 0x06, 0x00}, 0x822A23},
    };
    const int expectedRows[] = {0,   33,  40,  46,  47,  63,  64,  65,  66,  69,  74,  138,
                                151, 168, 171, 174, 179, 216, 218, 221, 225, 227, 231, 238};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(expectedRows[i]);
        EXPECT_EQ(rows[i].row, expectedRows[i]);
        EXPECT_EQ(header(rows[i].row), rows[i].header);
        EXPECT_EQ(bgapiMessages[rows[i].row].parameterTypes, rows[i].types);
    }
}

TEST(BgapiMessages, OnlyTheHandledRowsHaveAHandler) {
    const std::set<int> handled = {138, 148, 150, 151, 152, 168, 171, 174, 179,
                                   216, 218, 221, 225, 227, 228, 230, 231, 238};
    for (int row = 0; row < kBgapiMessageCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(bgapiMessages[row].handler, nullptr);
        EXPECT_EQ(bgapiMessages[row].handler != ignoreMessage, handled.count(row) == 1);
    }
    EXPECT_EQ(bgapiMessages[kEventSystemProtocolError].handler, onSystemProtocolError);
}

TEST(BgapiMessages, LookupListsEachClassByIdAndHasNoClassEightEvents) {
    for (int cls = 0; cls < kBgapiClassCount; ++cls) {
        SCOPED_TRACE(cls);
        ASSERT_EQ(responseClasses[cls].count, kCommandsPerClass[cls]);
        ASSERT_EQ(eventClasses[cls].count, kEventsPerClass[cls]);
        for (int id = 0; id < responseClasses[cls].count; ++id) {
            const auto& h = bgapiMessages[responseClasses[cls].rows[id]].header;
            EXPECT_EQ(h[0], 0x00);
            EXPECT_EQ(h[2], cls);
            EXPECT_EQ(h[3], id);
            EXPECT_GE(responseClasses[cls].rows[id], kResponseSystemReset);  // never a command row
        }
        for (int id = 0; id < eventClasses[cls].count; ++id) {
            const auto& h = bgapiMessages[eventClasses[cls].rows[id]].header;
            EXPECT_EQ(h[0], 0x80);
            EXPECT_EQ(h[2], cls);
            EXPECT_EQ(h[3], id);
        }
    }
    EXPECT_EQ(responseClasses[6].rows[7], kResponseGapSetScanParameters);
    EXPECT_EQ(eventClasses[6].rows[0], kEventGapScanResponse);
}

}  // namespace
