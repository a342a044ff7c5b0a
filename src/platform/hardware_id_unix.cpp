#include "platform/hardware_id.h"

std::unique_ptr<HardwareIdReader> createSystemHardwareIdReader()
{
    return std::make_unique<FileHardwareIdReader>(
        QStringList{QStringLiteral("/sys/class/dmi/id/product_uuid"), QStringLiteral("/etc/machine-id")});
}
