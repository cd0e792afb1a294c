// The Qt kit's early start on the session bus, which Qt's accessibility
// reaches the desktop through.
#include "kit/qt/qt_session_bus.h"

#include <QDBusConnection>
#include <QThread>

namespace qm4200::kit::qt {

std::thread connectToSessionBus() {
    QThread::currentThread();
    return std::thread([] { QDBusConnection::sessionBus(); });
}

}  // namespace qm4200::kit::qt
