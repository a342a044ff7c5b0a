#include "services/engineer/output_frame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// What the general JSON serializer writes for the same message.
QString generalForm(const QByteArray& chunk)
{
    const nlohmann::ordered_json message{{"type", "OUTPUT"}, {"data", chunk.toBase64().toStdString()}};
    return QString::fromStdString(message.dump());
}

QByteArray sampleBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 167 + 13) % 256);
    return bytes;
}

// Every padding case, every byte value, and a full read of the terminal; one
// builder for all of them, so that a longer frame before a shorter one shows.
TEST(OutputFrameBuilder, WritesWhatTheGeneralSerializerWrites)
{
    OutputFrameBuilder builder;
    for (const qsizetype size : {32768, 0, 1, 2, 3, 4, 5, 256, 32767, 7})
        EXPECT_EQ(builder.build(sampleBytes(size)), generalForm(sampleBytes(size))) << "chunk of " << size << " bytes";
}

}  // namespace
