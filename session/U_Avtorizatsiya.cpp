#include "session/U_Avtorizatsiya.h"

TfrmAvtorizatsiya::TfrmAvtorizatsiya(QWidget* parent) : QDialog(parent) {}
void TfrmAvtorizatsiya::btLogInClick() {}
void TfrmAvtorizatsiya::btCancelClick() {}
bool RunLoginDialog()
{
    return false;
}
