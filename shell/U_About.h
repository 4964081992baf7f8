#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace db {
class Statement;
}

// "О программе": what this terminal is (version, the commit it was built from, the Qt and
// libpq it runs on) and, while the session is connected, which exchange schema version and
// database server it talks to. Modal, owned by the main window.
class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* lbVersion;
    QLabel* lbCommit;
    QLabel* lbQtVersion;
    QLabel* lbLibpqVersion;
    QLabel* lbSchemaVersion;
    QLabel* lbServerVersion;
    QPushButton* btClose;

    db::Statement* PL_SCHEMA_VERSION;

    // "15.10" from libpq's 150010; "9.6.24" from 90624 (the numbering before version 10).
    static QString PostgresVersionText(int number);

private:
    // Asks the server for its schema version; a text for the user in every case.
    QString schemaVersion();
};
