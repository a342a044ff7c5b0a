#pragma once
// Where the machine's hardware UUID comes from: an interface, so that the device
// identity can be tested with any machine, and the reader of this platform.
// On Linux the DMI product UUID (readable by root only on most systems), else the
// installation's machine id.

#include "base/result.h"

#include <QString>
#include <QStringList>
#include <memory>

class HardwareIdReader {
public:
    virtual ~HardwareIdReader() = default;
    // The hardware ID with surrounding white space removed, or the error
    // "无法读取Windows BIOS UUID: " + what went wrong.
    virtual Result<QString> readHardwareId() = 0;
};

// Reads the first of the given files that can be read and is not blank.
class FileHardwareIdReader : public HardwareIdReader {
public:
    explicit FileHardwareIdReader(QStringList candidates);
    Result<QString> readHardwareId() override;

private:
    QStringList m_candidates;
};

std::unique_ptr<HardwareIdReader> createSystemHardwareIdReader();
