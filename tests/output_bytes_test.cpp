// The output buffers against a plain string: every append, line stored in the room, write-out
// from the front and growth must leave the same text, with the room right after it and reaching
// to its limit.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/output_bytes.h"

namespace pagebin::host {
namespace {

constexpr std::size_t Capacity = 64;
constexpr std::size_t RoomLimit = 48;

LineBlock blockOf(std::string_view line) {
    LineBlock block{};
    block.fill('#');  // the bytes after the line, written over by the next
    line.copy(block.data(), line.size());
    return block;
}

// The text is the model's, the room starts where it ends and reaches to the limit.
void expectSame(const OutputBytes& buffer, const OutputRoom& room, const std::string& model, const std::string& step) {
    EXPECT_EQ(buffer.text(), model) << step;
    EXPECT_EQ(room.next, buffer.text().data() + model.size()) << step;
    EXPECT_EQ(room.end, buffer.text().data() + RoomLimit) << step;
}

TEST(OutputBytes, LinesFillTheRoomUpToTheLimitOnly) {
    OutputRoom room;
    OutputBytes buffer(Capacity, RoomLimit, room);
    std::string model;
    const std::string line = " 57 \r\n";
    while (storeLine(room, blockOf(line), line.size())) model += line;
    // Refused once fewer than 16 bytes are left before the limit, and not before.
    EXPECT_GT(model.size(), RoomLimit - 16);
    EXPECT_LE(model.size(), RoomLimit - 16 + line.size());
    expectSame(buffer, room, model, "after the room refused a line");
    buffer.append(line);  // the way a refused line goes
    model += line;
    expectSame(buffer, room, model, "a line past the room");
    EXPECT_FALSE(storeLine(room, blockOf(line), line.size()));
}

struct Step {
    enum Kind { Line, Append, DropFront, Clear } kind;
    std::size_t size;  // of the line or the text, or the bytes dropped
};

TEST(OutputBytes, EveryChangeKeepsTheTextAndTheRoom) {
    const std::vector<Step> steps{
        {Step::Line, 6},    {Step::Line, 15},       {Step::Append, 1},      {Step::Append, 3},     {Step::Append, 4},
        {Step::Append, 7},  {Step::Line, 3},        {Step::Append, 8},      {Step::DropFront, 20}, {Step::Line, 13},
        {Step::Append, 16}, {Step::Append, 17},     {Step::DropFront, 0},   {Step::Append, 200},  // grows the buffer
        {Step::Line, 6},    {Step::DropFront, 250}, {Step::Line, 6},        {Step::Line, 12},      {Step::Clear, 0},
        {Step::Line, 4},    {Step::Append, 100},    {Step::DropFront, 104},
    };
    OutputRoom room;
    OutputBytes buffer(Capacity, RoomLimit, room);
    std::string model;
    int letter = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step step = steps[i];
        const std::string text(step.size, static_cast<char>('a' + letter++ % 26));
        switch (step.kind) {
            case Step::Line:
                if (!storeLine(room, blockOf(text), text.size())) buffer.append(text);
                model += text;
                break;
            case Step::Append:
                buffer.append(text);
                model += text;
                break;
            case Step::DropFront: {
                const std::size_t dropped = std::min(step.size, model.size());
                buffer.dropFront(dropped);
                model.erase(0, dropped);
                break;
            }
            case Step::Clear:
                buffer.clear();
                model.clear();
                break;
        }
        expectSame(buffer, room, model, "step " + std::to_string(i));
    }
}

TEST(OutputBytes, ALimitOfZeroKeepsNoRoom) {
    OutputRoom room;
    OutputBytes buffer(Capacity, 0, room);
    EXPECT_FALSE(storeLine(room, blockOf(" 1 \r\n"), 5));
    buffer.append(" 1 \r\n");
    EXPECT_FALSE(storeLine(room, blockOf(" 2 \r\n"), 5));
    EXPECT_EQ(buffer.text(), " 1 \r\n");
}

}  // namespace
}  // namespace pagebin::host
