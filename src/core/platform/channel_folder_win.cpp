// This user's channels are named pipes whose names begin with the user's security identifier:
// unique on the machine, so that two users' servers never meet.
#include "core/platform/channel_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <memory>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

namespace {
QString UserIdentifier() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const auto buffer = std::make_unique<char[]>(size);
    QString identifier;
    wchar_t* text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        identifier = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return identifier;
}
} // namespace

std::optional<QString> ChannelFolder(QString* error) {
    static const QString identifier = UserIdentifier();
    if (identifier.isEmpty()) {
        *error = QStringLiteral("this user's identity cannot be read");
        return std::nullopt;
    }
    QString folder = QStringLiteral("//./pipe/zavo-") + identifier;
    // A runtime folder named for the run (as tests and services name one) keeps its servers
    // apart, as its own folder does on POSIX; pipes have no folders, so it goes into the name.
    for (const char* variable : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
        const QString runtime = qEnvironmentVariable(variable);
        if (!runtime.isEmpty()) {
            const QByteArray key = QDir::cleanPath(QDir::fromNativeSeparators(runtime)).toUtf8();
            folder += QLatin1Char('-') +
                      QString::fromLatin1(
                          QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(12));
            break;
        }
    }
    return folder;
}

QStringList OtherChannelFolders() {
    return {};
}

QStringList ServiceChannelFolders(const QString&) {
    return {};
}

QString ChannelPath(const QString& folder, const QString& name) {
    // Pipe names are flat: the folder is the first part of the name.
    return folder + QLatin1Char('-') + name;
}
