-- Helpers of every package: the audit trail, codes as table keys, the operational day.
SET ROLE vostrel_owner;

-- The helpers that every package call runs are PL/pgSQL rather than SQL functions: PL/pgSQL
-- keeps a function's compiled form and plans for the connection, while a SQL function with a
-- SET clause (never inlined) would be parsed and planned anew in every call's transaction.

CREATE OR REPLACE FUNCTION internal.audit(p_action text, p_us_id integer, p_outcome text,
                                          p_detail text DEFAULT NULL, p_login text DEFAULT NULL)
    RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    INSERT INTO internal.audit_log (action, login, us_id, outcome, detail)
    VALUES (p_action, p_login, p_us_id, p_outcome, p_detail);
END $$;

-- A code sent by the terminal as a floating-point number, as a table key: NULL unless it is
-- a whole number within the integer range.
CREATE OR REPLACE FUNCTION internal.to_id(p numeric) RETURNS integer
    LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog AS $$
BEGIN
    RETURN CASE WHEN p = trunc(p) AND p BETWEEN -2147483648 AND 2147483647 THEN p::integer END;
END $$;

-- The operational day and state as every reader sees them: the first row of SU_SYSTEM.
CREATE OR REPLACE FUNCTION internal.oper_day(OUT vs_day date, OUT vs_state integer)
    LANGUAGE sql STABLE SET search_path = pg_catalog AS $$
    SELECT s.vs_day, s.vs_state FROM public.su_system s LIMIT 1;
$$;
