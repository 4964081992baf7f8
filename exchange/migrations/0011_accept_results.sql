-- What the bid actions' helpers hand back, as named row types: a function with output
-- parameters works out the description of its result anew at every call.
SET ROLE vostrel_owner;

CREATE TYPE internal.accept_gate_result AS (
    code       integer,
    mess       text,
    trader     integer,
    bank       integer,
    day        date,
    commission numeric,
    max_amount numeric,
    max_rate   numeric);

CREATE TYPE internal.accept_bid_result AS (
    code   integer,
    mess   text,
    bank   integer,
    trader integer,
    bs     integer,
    tool   integer,
    ostat  numeric,
    kurs   numeric);

CREATE TYPE internal.request_claim AS (
    seen    boolean,
    errcode integer,
    errmess text,
    request uuid);

RESET ROLE;
