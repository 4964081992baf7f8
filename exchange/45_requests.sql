-- Exactly-once bid actions. The terminal gives every bid action (NEW_ZAY, SNYAT_ZAY,
-- PUBLIC_ZAY, GO_DEAL) a request id of its own and sends it in the call's transaction as the
-- setting "vostrel.request_id" (set_config(..., true), pipelined with the call), never as a
-- parameter of the call. The action records its result under that id in its own transaction;
-- the same id again is answered with the recorded result and acts no second time. When an
-- answer is lost, the terminal asks PKG_ACCEPT.REQUEST_OUTCOME with the same id: the recorded
-- result, or, for an id the exchange never recorded, "not done" (code 6), recorded at once so
-- that the action, should it still arrive, does not act either. An action still running
-- holds its id's key: the question waits for it to end and so never answers too early.
-- Ids are kept per database account (one per participant): a desk neither sees nor
-- disturbs another's.
SET ROLE vostrel_owner;

-- Recorded results are kept in internal.bid_request (migrations/).

-- The request id sent with this call; NULL when none was sent (the call acts as always).
CREATE OR REPLACE FUNCTION internal.request_id() RETURNS uuid
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog AS $$
DECLARE
    v text := current_setting('vostrel.request_id', true);
BEGIN
    IF v IS NULL OR v = '' THEN
        RETURN NULL;
    END IF;
    RETURN v::uuid;
EXCEPTION WHEN invalid_text_representation THEN
    RAISE EXCEPTION 'Неверный идентификатор запроса.' USING ERRCODE = 'invalid_parameter_value';
END $$;

-- First step of a bid action: claims the call's request id. seen = the id was recorded
-- before, and errcode/errmess are the result the caller was given then (or "not done").
CREATE OR REPLACE FUNCTION internal.request_replay(
    p_action text, OUT seen boolean, OUT errcode integer, OUT errmess text)
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
DECLARE
    v_id uuid := internal.request_id();
BEGIN
    seen := false;
    IF v_id IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO internal.bid_request (account, id, action)
    VALUES (session_user, v_id, p_action)
    ON CONFLICT DO NOTHING;
    IF FOUND THEN
        RETURN;
    END IF;
    seen := true;
    SELECT coalesce(b.errcode, 6), coalesce(b.errmess, internal.request_not_done())
      INTO errcode, errmess
      FROM internal.bid_request b WHERE b.account = session_user AND b.id = v_id;
END $$;

-- Last step of a bid action: its result under the call's request id.
CREATE OR REPLACE FUNCTION internal.request_record(p_errcode integer, p_errmess text) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog AS $$
BEGIN
    UPDATE internal.bid_request SET errcode = p_errcode, errmess = p_errmess
     WHERE account = session_user AND id = internal.request_id();
END $$;

CREATE OR REPLACE FUNCTION internal.request_not_done() RETURNS text
    LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $$
    SELECT 'Действие не выполнено: биржа не исполнила запрос. Проверьте табло и при необходимости повторите его.'::text
$$;

------------------------------------------------------------------------------------------
-- REQUEST_OUTCOME: the outcome of the bid action sent with this call's request id, as the
-- action's own result pair.
------------------------------------------------------------------------------------------
CREATE OR REPLACE PROCEDURE pkg_accept.request_outcome(OUT p_errcode integer, OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    v_id uuid := internal.request_id();
BEGIN
    IF v_id IS NULL THEN
        RAISE EXCEPTION 'Не указан идентификатор запроса.' USING ERRCODE = 'invalid_parameter_value';
    END IF;
    -- Waits for an action that still holds the id; an id never seen is closed as not done.
    INSERT INTO internal.bid_request (account, id, action, errcode, errmess)
    VALUES (session_user, v_id, 'OUTCOME', 6, internal.request_not_done())
    ON CONFLICT DO NOTHING;
    SELECT coalesce(b.errcode, 6), coalesce(b.errmess, internal.request_not_done())
      INTO p_errcode, p_errmess
      FROM internal.bid_request b WHERE b.account = session_user AND b.id = v_id;
END $$;

REVOKE ALL ON FUNCTION internal.request_id(), internal.request_replay(text), internal.request_record(integer, text),
                       internal.request_not_done()
    FROM PUBLIC;
REVOKE ALL ON PROCEDURE pkg_accept.request_outcome() FROM PUBLIC;
GRANT EXECUTE ON PROCEDURE pkg_accept.request_outcome() TO vostrel_desk;

RESET ROLE;
