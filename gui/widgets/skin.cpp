/*
 * Keeps track of the one registered skin by its file path, because unregistering needs the same
 * file and root that registering used. LoadSkin drops the old skin before it tries the new one, so
 * a failed switch does not fall back to the former language.
 */
#include "gui/widgets/skin.h"

#include <QResource>

namespace {
QString g_current;  // GUI thread only
}

QString SkinArchiveName(int language) {
  switch (language) {
    case 0: return QStringLiteral("DuiSkin.rcc");
    case 1: return QStringLiteral("DuiSkin_english.rcc");
    case 2: return QStringLiteral("DuiSkin_traditon_chn.rcc");
    default: return {};
  }
}

bool LoadSkin(const QString& program_folder, int language) {
  if (!g_current.isEmpty()) {
    QResource::unregisterResource(g_current, QLatin1String(kSkinRoot));
    g_current.clear();
  }
  const QString name = SkinArchiveName(language);
  if (name.isEmpty()) return false;
  const QString file = program_folder + u'/' + QLatin1String(kSkinFolder) + u'/' + name;
  if (!QResource::registerResource(file, QLatin1String(kSkinRoot))) return false;
  g_current = file;
  return true;
}

QString CurrentSkinFile() { return g_current; }
