#include "platform/socket_reading.h"

#include <QObject>
#include <QSocketNotifier>

// The notifiers belong to the transport below the socket object (for TLS, to
// the plain socket below that), all of them descendants of it.
void setSocketReading(QObject& socketObject, bool reading)
{
    for (QSocketNotifier* notifier : socketObject.findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(reading);
    }
}
