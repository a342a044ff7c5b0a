#pragma once
// A table-driven base64 decoder for the backend's side of the relay
// benchmarks. The library's decoder handles every variant and runs near
// 130 MB/s, which made the benchmark's own decoding cost as much CPU as the
// program it measures; this one takes the plain, padded form the program sends.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The bytes `text` encodes, or nothing if it is not padded standard base64.
std::optional<QByteArray> decodeBase64(QByteArrayView text);
