/*
 * Describes the terminal's procedure calls as data and copies such a description onto a statement.
 * Each accessor builds its description on first use and then returns the same constant object;
 * PrepareCall applies it, after which the caller sets the inputs and executes. Placeholders in a
 * call line and the parameter names are written separately, so a change to one must be made in the
 * other.
 */
#include "server/TerminalCalls.h"

#include "server/ServerCall.h"

namespace server {

namespace {

using db::ParamDir;
using db::ParamType;

CallParam in(const char* name, ParamType type)
{
    return {QString::fromLatin1(name), type, ParamDir::In};
}

CallParam out(const char* name, ParamType type)
{
    return {QString::fromLatin1(name), type, ParamDir::Out};
}

// The result pair that most calls end with.
const CallParam ErrCode = out("P_ERRCODE", ParamType::Integer);
// Both constants are built during start-up and copied into the descriptions. An accessor must
// therefore not be called while another file's globals are being initialized, when these may not
// exist yet.
const CallParam ErrMess = out("P_ERRMESS", ParamType::Text);

// A bid action: every input a number, the result pair, at most once.
CallSpec bidAction(const char* line, std::initializer_list<const char*> inputs)
{
    // The true is exactlyOnce; the authorization calls below leave it out and keep the default
    // false.
    CallSpec spec{QString::fromLatin1(line), {}, true};
    for (const char* input : inputs)
        spec.params << in(input, ParamType::Float);
    // Callers list the inputs alone: three inputs give five parameters.
    spec.params << ErrCode << ErrMess;
    return spec;
}

} // namespace

const CallSpec& LoginCall()
{
    // A local static is built once, even with several threads, and the returned reference stays
    // valid until the program's static objects are destroyed.
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.LOGIN(:P_USERNAME, :P_PASSWORD, :P_USERCODE, :P_TOKEN_VER, :P_ERRCODE, :P_ERRMESS);"),
        {in("P_USERNAME", ParamType::Text), in("P_PASSWORD", ParamType::Text), out("P_USERCODE", ParamType::Float),
         out("P_TOKEN_VER", ParamType::Float), ErrCode, ErrMess},
    };
    return spec;
}

const CallSpec& AppVerCall()
{
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.APP_VER(:P_APP_VER, :P_ERRCODE, :P_ERRMESS);"),
        {in("P_APP_VER", ParamType::Integer), ErrCode, ErrMess},
    };
    return spec;
}

const CallSpec& SessionKeyCall()
{
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.SESSION_KEY(:P_USERCODE, :P_SESSION_KEY, :P_REGULATOR, :P_ERRCODE, :P_ERRMESS);"),
        {in("P_USERCODE", ParamType::Float), out("P_SESSION_KEY", ParamType::Text),
         out("P_REGULATOR", ParamType::Float), ErrCode, ErrMess},
    };
    return spec;
}

const CallSpec& GoinCall()
{
    // No result pair here, so ReadResultPair does not apply to this call. P_USERCODE is Integer
    // here but Float in LOGIN and SESSION_KEY: types are declared per call.
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.GOIN(:P_USERCODE, :P_SESSION_ID);"),
        {in("P_USERCODE", ParamType::Integer), out("P_SESSION_ID", ParamType::Integer)},
    };
    return spec;
}

const CallSpec& AboutUserCall()
{
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.ABOUT_USER(:P_USERCODE, :P_CLIENT_CODE, :P_CLIENT_NAME, :P_USER_NAME, "
                       ":P_DAY, :P_TIME, :P_STATE);"),
        {in("P_USERCODE", ParamType::Integer), out("P_CLIENT_CODE", ParamType::Integer),
         out("P_CLIENT_NAME", ParamType::Text), out("P_USER_NAME", ParamType::Text), out("P_DAY", ParamType::Text),
         out("P_TIME", ParamType::Text), out("P_STATE", ParamType::Text)},
    };
    return spec;
}

const CallSpec& GooutCall()
{
    // One input and no outputs: the call brings back no verdict to read.
    static const CallSpec spec{
        QStringLiteral("PKG_AVTOR.GOOUT(:P_SESSION_ID);"),
        {in("P_SESSION_ID", ParamType::Integer)},
    };
    return spec;
}

const CallSpec& NewZayCall()
{
    // Seven inputs and the result pair make nine parameters, matching the nine placeholders of the
    // line.
    static const CallSpec spec = bidAction(
        "PKG_ACCEPT.NEW_ZAY(:P_TOOL, :P_TREYDER, :P_PRED, :P_BS, :P_OBYOM, :P_KURS, :P_REKLAMA, :P_ERRCODE, "
        ":P_ERRMESS);",
        {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"});
    return spec;
}

const CallSpec& SnyatZayCall()
{
    static const CallSpec spec = bidAction("PKG_ACCEPT.SNYAT_ZAY(:P_ZAY, :P_TREYDER, :P_PRED, :P_ERRCODE, :P_ERRMESS);",
                                           {"P_ZAY", "P_TREYDER", "P_PRED"});
    return spec;
}

const CallSpec& PublicZayCall()
{
    static const CallSpec spec = bidAction(
        "PKG_ACCEPT.PUBLIC_ZAY(:P_ZAY, :P_TREYDER, :P_PRED, :P_ERRCODE, :P_ERRMESS);",
        {"P_ZAY", "P_TREYDER", "P_PRED"});
    return spec;
}

const CallSpec& GoDealCall()
{
    static const CallSpec spec = bidAction(
        "PKG_ACCEPT.GO_DEAL(:P_REK_TREYDER, :P_REKLAMA, :P_ZAY, :P_ERRCODE, :P_ERRMESS);",
        {"P_REK_TREYDER", "P_REKLAMA", "P_ZAY"});
    return spec;
}

void PrepareCall(db::Statement* statement, const CallSpec& call)
{
    // The description holds the bare call line; the begin and end lines are added here.
    statement->setSql(CallBlockText(call.line));
    for (const CallParam& p : call.params)
        statement->declareParam(p.name, p.type, p.dir);
    // Passed on when false too, so a statement prepared again for an ordinary call does not keep
    // an earlier true.
    statement->setExactlyOnce(call.exactlyOnce);
}

} // namespace server
