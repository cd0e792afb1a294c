// How a screen reader is offered the Qt kit's own painted widgets.
#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

namespace qm4200::kit::qt {

// The factory installed with the application object: a text cell as a static
// text, a painted button as a push button; none for any other object.
QAccessibleInterface* kitAccessible(const QString& className, QObject* object);

}  // namespace qm4200::kit::qt
