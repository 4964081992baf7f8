-- Helpers of every package: the audit trail, codes as table keys, the operational day.
SET ROLE vostrel_owner;

-- The helpers that every package call runs are either PL/pgSQL, which keeps a function's
-- compiled form and plans for the connection, or SQL functions without a SET clause that
-- the planner inlines into the calling statement (every name qualified; they run only
-- inside the packages, whose search path is pinned). A SQL function with a SET clause is
-- never inlined and would be parsed and planned anew in every call's transaction.
--
-- The PL/pgSQL helpers of the bid actions' path carry no SET clause either: a clause
-- changes the setting and undoes it at every call, and the path is looked up again after
-- each, which cost a fourteenth of a bid action's work. They name every table by its
-- schema, only the owner's routines may call them (never a desk), and every routine that
-- does pins the search path itself. So do the row triggers of the trading tables, which
-- run for the packages and the exchange's operator alone (no desk writes those tables).
-- Other trigger functions, which run for any writer of a table, and routines that run as
-- their owner keep their own clause.

CREATE OR REPLACE FUNCTION internal.audit(p_action text, p_us_id integer, p_outcome text,
                                          p_detail text DEFAULT NULL, p_login text DEFAULT NULL)
    RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO internal.audit_log (action, login, us_id, outcome, detail)
    VALUES (p_action, p_login, p_us_id, p_outcome, p_detail);
END $$;

-- A code sent by the terminal as a floating-point number, as a table key: NULL unless it is
-- a whole number within the integer range.
CREATE OR REPLACE FUNCTION internal.to_id(p numeric) RETURNS integer
    LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN p OPERATOR(pg_catalog.=) pg_catalog.trunc(p)
                     AND p OPERATOR(pg_catalog.>=) -2147483648 AND p OPERATOR(pg_catalog.<=) 2147483647
                THEN p::pg_catalog.int4 END;
$$;

-- The operational day and state as every reader sees them: the first row of SU_SYSTEM.
CREATE OR REPLACE FUNCTION internal.oper_day(OUT vs_day date, OUT vs_state integer)
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog AS $$
BEGIN
    SELECT s.vs_day, s.vs_state INTO vs_day, vs_state FROM public.su_system s LIMIT 1;
END $$;
