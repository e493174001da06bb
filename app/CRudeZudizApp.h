#pragma once

#include <QApplication>

// The application object: one per process, it runs the whole life of the program.
class CRudeZudizApp : public QApplication
{
    Q_OBJECT

public:
    CRudeZudizApp(int& argc, char** argv);
    ~CRudeZudizApp() override;

    // The whole life of the program; always false (the process then ends).
    bool InitInstance();
};
