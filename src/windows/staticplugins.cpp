// Qt is linked in statically on Windows: the platform plug-in (and the
// native widget style) that a shared Qt would load from its plugins folder
// are imported here, into every program that shows a window.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
#ifdef QUORANT_VISTA_STYLE
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
#endif
