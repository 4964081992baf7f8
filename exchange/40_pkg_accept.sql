-- Package PKG_ACCEPT: preliminary bids, firm offers, withdrawal, publication and deals.
-- Every procedure runs as vostrel_owner with a fixed search_path; the terminal role may
-- execute them and reaches nothing under them.
--
-- The terminal calls them as "CALL PKG_ACCEPT.NEW_ZAY($1, ..., $7, NULL, NULL)" with its
-- inputs as untyped text of floating-point numbers ("1", "1500000.5"), so there are no
-- overloads and every input is numeric; codes are turned into integers only when they are
-- whole numbers.
--
-- Refusals are results (P_ERRCODE <> 0), never exceptions, and a refusal changes nothing but
-- the audit trail: every check runs before the first change. The audit row of a call holds
-- the procedure, trader, time, result code, and the inputs followed by the message given. Nothing depends on the state
-- of the connection (no temporary tables, no session settings), so a pooler in transaction
-- mode may sit in front of the server.
--
-- Locking. Every procedure that changes more than one bid locks the preliminary bid first
-- (FOR UPDATE, or FOR SHARE when it only adds an offer to it) and its firm bids after it,
-- several of them in ascending id order; a procedure that works on a firm bid alone locks
-- that one row and nothing else. So no two calls can wait on each other in a circle, and
-- every check runs on the locked rows (READ COMMITTED re-reads a row once its lock is held).
--
-- Result codes (one per reason; the same reason has the same code in every procedure):
--    0  done
--    1  trader unknown                      2  trader blocked
--    3  trader has no active session        4  trading day not open
--    5  trader not the caller's             6  not done: an action whose answer was lost
--                                             and whose outcome was asked before it ran
--                                           8  bid being processed by another call (lock time-out)
--   10  bid type (P_PRED) neither 1 nor 0
--   11  instrument unknown                 12  instrument closed for bids
--   13  side neither 1 (sale) nor 0 (purchase)
--   14  amount not a number above 0        15  amount above the exchange's limit
--   16  rate not a number above 0         17  rate above the exchange's limit
--   18  rate outside the instrument's band around its reference rate
--   20  preliminary bid not found          21  preliminary bid of another day
--   22  preliminary bid withdrawn          23  preliminary bid filled
--   24  preliminary bid hidden (no offers on it)
--   25  offer on the own participant's preliminary bid
--   26  offer for another instrument       27  offer on the same side
--   28  offer above the preliminary bid's remaining amount
--   29  preliminary bid of another participant
--   40  firm bid not found                 41  firm bid of another day
--   42  firm bid withdrawn                 43  firm bid filled
--   44  firm bid hidden                    45  firm bid answers another preliminary bid
--   49  firm bid of another participant
SET ROLE vostrel_owner;

-- The limits, rate bands, indexes and constraints the trading rules rely on: migrations/.

------------------------------------------------------------------------------------------
-- Shared checks
------------------------------------------------------------------------------------------

-- Codes sent by the terminal become table keys through internal.to_id, and every call ends
-- with internal.audit (both with the tables); the helpers here are PL/pgSQL for the same
-- reason as those two.

-- Earlier installations had a copy of internal.to_id under this name.
DROP FUNCTION IF EXISTS internal.accept_id(numeric);

-- Numbers as the trader typed them, for messages and the audit trail; absurdly long ones
-- in exponent form. One call for all of a bid action's inputs: a call of a function costs
-- more than the loop.
CREATE OR REPLACE FUNCTION internal.accept_nums(p numeric[]) RETURNS text[]
    LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_out text[] := '{}';
    v     numeric;
BEGIN
    FOREACH v IN ARRAY p LOOP
        v_out := v_out || CASE WHEN v IS NULL THEN '(не указано)'
                               WHEN v IN ('NaN', 'Infinity', '-Infinity') THEN v::text
                               WHEN length(trim_scale(v)::text) > 24 THEN btrim(to_char(v, '9.999999EEEE'))
                               ELSE trim_scale(v)::text END;
    END LOOP;
    RETURN v_out;
END $$;

-- One number so.
CREATE OR REPLACE FUNCTION internal.accept_num(p numeric) RETURNS text
    LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (internal.accept_nums(ARRAY[p]))[1];
END $$;

-- An amount or a rate in a message, as the terminal's grids show it: two decimals, a
-- decimal comma and digits grouped by no-break spaces ("37 951 500 000,00"). What is no
-- finite number, or too long to be one a trader typed, is shown as the trader sent it.
CREATE OR REPLACE FUNCTION internal.accept_money(p numeric) RETURNS text
    LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF p IS NULL OR p IN ('NaN', 'Infinity', '-Infinity') OR abs(p) >= 1e18 THEN
        RETURN internal.accept_num(p);
    END IF;
    RETURN translate(to_char(round(p, 2), 'FM999,999,999,999,999,990.00'), ',.', U&'\00A0,');
END $$;

-- The refusal of a bid type (P_PRED) that is neither 1 (preliminary) nor 0 (firm).
CREATE OR REPLACE FUNCTION internal.accept_bad_pred(p_pred numeric) RETURNS text
    LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN format('Неверный тип заявки %s: ожидается 1 (предварительная) или 0 (твёрдая).',
                  internal.accept_num(p_pred));
END $$;

-- Earlier installations checked a participant's own bid in a function of its own.
DROP FUNCTION IF EXISTS internal.accept_own_bid(numeric, numeric, integer, date, text, text);

-- A bid a call works on, by the number the trader sent, locked for the call: a preliminary
-- bid for p_pred 1, a firm one for 0; FOR SHARE when p_share (an offer is added to it),
-- FOR UPDATE otherwise. In this order, it has to
--   exist (20/40);
--   when p_bank is given, be that participant's (29/49; p_refused says what cannot be done);
--   when p_reklama is given, answer that preliminary bid (45);
--   be of the operational day p_day (21/41);
--   be neither withdrawn (22/42) nor filled (23/43): p_withdrawn and p_filled say what the
--   bid is ("уже снята", "уже исполнена", ...);
--   when p_published, be published (24/44).
-- A preliminary bid refuses with 20..29, a firm one with 40..49, the same last digit for
-- the same reason. Code 0 lets the call go on, with the bid's columns.
DROP FUNCTION IF EXISTS internal.accept_bid(integer, numeric, date, boolean, integer, integer, boolean, text, text, text);
CREATE FUNCTION internal.accept_bid(
    p_pred integer,
    p_sent numeric,
    p_day date,
    p_share boolean,
    p_bank integer,
    p_reklama integer,
    p_published boolean,
    p_refused text,
    p_withdrawn text,
    p_filled text) RETURNS internal.accept_bid_result
    LANGUAGE plpgsql AS $$
DECLARE
    r         internal.accept_bid_result;
    v_zay     integer := internal.to_id(p_sent);
    v_base    integer := CASE p_pred WHEN 1 THEN 20 ELSE 40 END;
    v_kind    text := CASE p_pred WHEN 1 THEN 'Предварительная' ELSE 'Твёрдая' END;
    v_day     date;
    v_sost    integer;
    v_pub     integer;
    v_reklama integer;
BEGIN
    r.code := 0;
    IF p_pred = 1 AND p_share THEN
        SELECT x.re_day, x.re_bank, x.re_trayder, x.re_bs, x.re_cvi, x.re_ostat, x.re_kurs, x.re_sost, x.re_pub
          INTO v_day, r.bank, r.trader, r.bs, r.tool, r.ostat, r.kurs, v_sost, v_pub
          FROM public.su_reklama x WHERE x.re_id = v_zay FOR SHARE;
    ELSIF p_pred = 1 THEN
        SELECT x.re_day, x.re_bank, x.re_trayder, x.re_bs, x.re_cvi, x.re_ostat, x.re_kurs, x.re_sost, x.re_pub
          INTO v_day, r.bank, r.trader, r.bs, r.tool, r.ostat, r.kurs, v_sost, v_pub
          FROM public.su_reklama x WHERE x.re_id = v_zay FOR UPDATE;
    ELSE
        SELECT x.ta_day, x.ta_bank, x.ta_trayder, x.ta_bs, x.ta_cvi, x.ta_ostat, x.ta_kurs, x.ta_sost, x.ta_pub,
               x.ta_reklama
          INTO v_day, r.bank, r.trader, r.bs, r.tool, r.ostat, r.kurs, v_sost, v_pub, v_reklama
          FROM public.su_taklif x WHERE x.ta_id = v_zay FOR UPDATE;
    END IF;
    IF NOT FOUND THEN
        r.code := v_base;
        r.mess := format('%s заявка № %s не найдена.', v_kind, internal.accept_num(p_sent));
    ELSIF r.bank <> p_bank THEN
        r.code := v_base + 9;
        r.mess := format('%s заявка № %s подана другим участником: %s.', v_kind, v_zay, p_refused);
    ELSIF v_reklama <> p_reklama THEN
        r.code := 45;
        r.mess := format('Твёрдая заявка № %s подана не на предварительную заявку № %s.', v_zay, p_reklama);
    ELSIF v_day <> p_day THEN
        r.code := v_base + 1;
        r.mess := format('%s заявка № %s подана в операционный день %s; '
                         'заявки прошлых дней больше не действуют.',
                         v_kind, v_zay, to_char(v_day, 'DD.MM.YYYY'));
    ELSIF v_sost = 4 THEN
        r.code := v_base + 2;
        r.mess := format('%s заявка № %s %s.', v_kind, v_zay, p_withdrawn);
    ELSIF v_sost = 3 THEN
        r.code := v_base + 3;
        r.mess := format('%s заявка № %s %s.', v_kind, v_zay, p_filled);
    ELSIF p_published AND v_pub <> 1 THEN
        r.code := v_base + 4;
        r.mess := CASE p_pred WHEN 1 THEN format('Предварительная заявка № %s не опубликована.', v_zay)
                              ELSE format('Твёрдая заявка № %s скрыта участником, который её подал.', v_zay) END;
    END IF;
    RETURN r;
END $$;

-- The end of every bid action: its audit row (the procedure, trader, result code, and the
-- inputs followed by the message given) and its result under the call's request id
-- (p_request, as internal.request_replay claimed it). Returns true, so that the procedures
-- call it as an expression, not as a query.
DROP FUNCTION IF EXISTS internal.accept_finish(text, integer, integer, text, text);
CREATE OR REPLACE FUNCTION internal.accept_finish(p_action text, p_trader integer, p_errcode integer,
                                                  p_errmess text, p_inputs text, p_request uuid) RETURNS boolean
    LANGUAGE plpgsql AS $$
BEGIN
    -- One statement rather than calls of internal.audit and a helper: every statement, and
    -- a call made for its side effect alone, is a query of its own at every bid action.
    WITH a AS (INSERT INTO internal.audit_log (action, us_id, outcome, detail)
               VALUES (p_action, p_trader, CASE WHEN p_errcode = 0 THEN 'ok' ELSE p_errcode::text END,
                       format('%s: %s', p_inputs, p_errmess)))
    UPDATE internal.bid_request SET errcode = p_errcode, errmess = p_errmess
     WHERE account = session_user AND id = p_request;
    RETURN true;
END $$;

-- What every call checks first: the trader exists, is not blocked, has an active session,
-- and the trading day is open. Also hands back the trader's participant, the operational
-- day and the exchange's settings, so a call reads them once.
DROP FUNCTION IF EXISTS internal.accept_gate(numeric);
CREATE FUNCTION internal.accept_gate(p_trader numeric) RETURNS internal.accept_gate_result
    LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    r         internal.accept_gate_result;
    v_state   integer;
    v_known   boolean;
    v_blocked integer;
    v_session boolean;
    -- The trader of the session whose credential the call presents; internal.caller()
    -- refuses the call (VS401) when there is none, so it is never NULL here (except where a
    -- benchmark's throwaway copy has replaced the check by a no-op, to measure its cost).
    v_caller  integer := (internal.caller()).us_id;
BEGIN
    r.code := 0;
    r.trader := internal.to_id(p_trader);
    SELECT s.vs_day, s.vs_state, c.commission_rate, c.max_bid_amount, c.max_bid_rate,
           u.us_id IS NOT NULL, u.us_bank, u.us_blocked,
           EXISTS (SELECT FROM public.mon_var_session e WHERE e.se_user = u.us_id AND e.se_active = 1)
      INTO r.day, v_state, r.commission, r.max_amount, r.max_rate, v_known, r.bank, v_blocked, v_session
      FROM internal.exchange_config c
      LEFT JOIN (SELECT y.vs_day, y.vs_state FROM public.su_system y LIMIT 1) s ON true
      LEFT JOIN public.mon_var_user u ON u.us_id = r.trader;
    IF NOT v_known THEN
        r.code := 1;
        r.mess := format('Трейдер с кодом %s не зарегистрирован в торговой системе.',
                         internal.accept_num(p_trader));
    ELSIF v_caller IS NOT NULL AND r.trader <> v_caller THEN
        r.code := 5;
        r.mess := format('Трейдер с кодом %s — не пользователь этого сеанса работы.', r.trader);
    ELSIF v_blocked <> 0 THEN
        r.code := 2;
        r.mess := format('Трейдер с кодом %s заблокирован. Обратитесь к администратору биржи.', r.trader);
    ELSIF NOT v_session THEN
        r.code := 3;
        r.mess := format('У трейдера с кодом %s нет активного сеанса в торговой системе. '
                         'Войдите в систему заново.', r.trader);
    ELSIF v_state IS DISTINCT FROM 2 THEN
        r.code := 4;
        r.mess := CASE WHEN r.day IS NULL THEN 'Торги не ведутся: операционный день не задан.'
                       ELSE format('Торги не ведутся: операционный день %s не открыт.',
                                   to_char(r.day, 'DD.MM.YYYY')) END;
    END IF;
    RETURN r;
END $$;

------------------------------------------------------------------------------------------
-- NEW_ZAY: a new preliminary bid (P_PRED 1) or a firm offer on another participant's
-- preliminary bid (P_PRED 0, P_REKLAMA its id).
------------------------------------------------------------------------------------------
CREATE OR REPLACE PROCEDURE pkg_accept.new_zay(
    p_tool numeric,
    p_treyder numeric,
    p_pred numeric,
    p_bs numeric,
    p_obyom numeric,
    p_kurs numeric,
    p_reklama numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    rq       record;
    g        record;
    v_done   boolean;
    v_tool   integer := internal.to_id(p_tool);
    v_pred   integer := internal.to_id(p_pred);
    v_bs     integer := internal.to_id(p_bs);
    v_rek    integer := internal.to_id(p_reklama);
    -- Amounts in hundredths, rates in ten-thousandths: what a float sent by the terminal
    -- carries beyond that is noise of its binary form.
    v_kol    numeric := round(p_obyom, 2);
    v_kurs   numeric := round(p_kurs, 4);
    v_to     record;
    v_ref    numeric;
    r        record;
    v_id     integer;
BEGIN
    -- The same request again (its answer was lost): the recorded result, no second action.
    rq := internal.request_replay('PKG_ACCEPT.NEW_ZAY');
    IF rq.seen THEN
        p_errcode := rq.errcode;
        p_errmess := rq.errmess;
        RETURN;
    END IF;

    <<work>>
    BEGIN
        g := internal.accept_gate(p_treyder);
        p_errcode := g.code;
        p_errmess := g.mess;
        EXIT work WHEN p_errcode <> 0;

        IF v_pred IS NULL OR v_pred NOT IN (0, 1) THEN
            p_errcode := 10;
            p_errmess := internal.accept_bad_pred(p_pred);
            EXIT work;
        END IF;

        -- The instrument with its reference rate (the operator's, else its last deal's) in
        -- one statement: each statement of a call has its own set-up.
        SELECT t.to_name, t.to_pub, t.to_kurs_band,
               CASE WHEN t.to_kurs_band IS NOT NULL
                    THEN coalesce(t.to_ref_kurs, (SELECT b.bi_kurs FROM public.su_bitim b
                                                   WHERE b.bi_cvi = t.to_id ORDER BY b.bi_id DESC LIMIT 1))
               END AS ref_kurs
          INTO v_to
          FROM public.su_tool t WHERE t.to_id = v_tool;
        IF NOT FOUND THEN
            p_errcode := 11;
            p_errmess := format('Инструмент с кодом %s не найден.', internal.accept_num(p_tool));
            EXIT work;
        ELSIF v_to.to_pub IS DISTINCT FROM 1 THEN
            p_errcode := 12;
            p_errmess := format('Инструмент %s закрыт для подачи заявок.', v_to.to_name);
            EXIT work;
        END IF;

        IF v_bs IS NULL OR v_bs NOT IN (0, 1) THEN
            p_errcode := 13;
            p_errmess := format('Неверное направление заявки %s: ожидается 1 (продажа) или 0 (покупка).',
                                internal.accept_num(p_bs));
            EXIT work;
        END IF;

        IF v_kol IS NULL OR v_kol <= 0 OR v_kol = 'NaN' THEN
            p_errcode := 14;
            p_errmess := format('Сумма заявки %s должна быть положительным числом.', internal.accept_num(p_obyom));
            EXIT work;
        ELSIF v_kol > g.max_amount THEN
            p_errcode := 15;
            p_errmess := format('Сумма заявки %s превышает допустимую сумму %s.',
                                internal.accept_money(p_obyom), internal.accept_money(g.max_amount));
            EXIT work;
        END IF;

        IF v_kurs IS NULL OR v_kurs <= 0 OR v_kurs = 'NaN' THEN
            p_errcode := 16;
            p_errmess := format('Курс заявки %s должен быть положительным числом.', internal.accept_num(p_kurs));
            EXIT work;
        ELSIF v_kurs > g.max_rate THEN
            p_errcode := 17;
            p_errmess := format('Курс заявки %s превышает допустимый курс %s.',
                                internal.accept_money(p_kurs), internal.accept_money(g.max_rate));
            EXIT work;
        END IF;

        -- The instrument's band around its reference rate: a rate typed ten times too big
        -- or too small stops here, whichever terminal sent it.
        IF v_to.to_kurs_band IS NOT NULL THEN
            v_ref := v_to.ref_kurs;
            IF v_ref IS NOT NULL
               AND abs(v_kurs - v_ref) > v_ref * v_to.to_kurs_band / 100 THEN
                p_errcode := 18;
                p_errmess := format('Курс заявки %s отличается от опорного курса %s по инструменту %s '
                                    'более чем на %s %%: допустимы курсы от %s до %s. '
                                    'Проверьте курс.',
                                    internal.accept_money(p_kurs), internal.accept_money(v_ref), v_to.to_name,
                                    replace(trim_scale(v_to.to_kurs_band)::text, '.', ','),
                                    internal.accept_money(v_ref - v_ref * v_to.to_kurs_band / 100),
                                    internal.accept_money(v_ref + v_ref * v_to.to_kurs_band / 100));
                EXIT work;
            END IF;
        END IF;

        IF v_pred = 1 THEN
            INSERT INTO public.su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi,
                                           re_kol, re_ostat, re_kurs, re_sost, re_pub)
            VALUES (g.day, g.bank, g.trader, v_bs, v_tool, v_kol, v_kol, v_kurs, 1, 1)
            RETURNING re_id INTO v_id;
            p_errmess := format('Предварительная заявка № %s принята и опубликована.', v_id);
            EXIT work;
        END IF;

        -- A firm offer. The share lock keeps the preliminary bid as checked until the offer
        -- is in: a withdrawal or a deal on it waits, and then sees the new offer.
        r := internal.accept_bid(1, p_reklama, g.day, true, NULL, NULL, true, NULL, 'снята', 'уже исполнена');
        p_errcode := r.code;
        p_errmess := r.mess;
        EXIT work WHEN p_errcode <> 0;

        IF r.bank = g.bank THEN
            p_errcode := 25;
            p_errmess := format('Предварительная заявка № %s подана вашим участником: '
                                'предложение на неё не принимается.', v_rek);
        ELSIF r.tool <> v_tool THEN
            p_errcode := 26;
            p_errmess := format('Инструмент предложения (%s) не совпадает с инструментом '
                                'предварительной заявки № %s.', v_to.to_name, v_rek);
        ELSIF r.bs = v_bs THEN
            p_errcode := 27;
            p_errmess := format('Предварительная заявка № %s — на %s: предложение должно быть на %s.',
                                v_rek,
                                CASE r.bs WHEN 1 THEN 'продажу' ELSE 'покупку' END,
                                CASE r.bs WHEN 1 THEN 'покупку' ELSE 'продажу' END);
        ELSIF v_kol > r.ostat THEN
            p_errcode := 28;
            p_errmess := format('Сумма предложения %s превышает остаток предварительной заявки № %s (%s).',
                                internal.accept_money(v_kol), v_rek, internal.accept_money(r.ostat));
        END IF;
        EXIT work WHEN p_errcode <> 0;

        INSERT INTO public.su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi,
                                      ta_kol, ta_ostat, ta_kurs, ta_sost, ta_pub, ta_reklama)
        VALUES (g.day, g.bank, g.trader, v_bs, v_tool, v_kol, v_kol, v_kurs, 1, 1, v_rek)
        RETURNING ta_id INTO v_id;
        p_errmess := format('Твёрдая заявка № %s на предварительную заявку № %s принята.', v_id, v_rek);
    EXCEPTION WHEN lock_not_available THEN
        -- Another call holds the bid longer than the packages' lock time-out.
        p_errcode := 8;
        p_errmess := 'Заявка обрабатывается другим запросом, повторите попытку.';
    END work;

    v_done := internal.accept_finish('PKG_ACCEPT.NEW_ZAY', g.trader, p_errcode, p_errmess,
                                   format('P_TOOL=%s P_TREYDER=%s P_PRED=%s P_BS=%s P_OBYOM=%s P_KURS=%s P_REKLAMA=%s',
                                          VARIADIC internal.accept_nums(ARRAY[p_tool, p_treyder, p_pred, p_bs,
                                                                              p_obyom, p_kurs, p_reklama])),
                                   rq.request);
END $$;

------------------------------------------------------------------------------------------
-- SNYAT_ZAY and PUBLIC_ZAY: the bid's own participant withdraws it, or publishes a hidden
-- bid or hides a published one, while it is active or partly filled. Withdrawing a
-- preliminary bid cancels the firm offers still open on it. Both check the trader and the
-- bid alike and leave the same audit row; p_action names the procedure.
------------------------------------------------------------------------------------------
CREATE OR REPLACE PROCEDURE internal.accept_change_own_bid(
    p_action text,
    p_zay numeric,
    p_treyder numeric,
    p_pred numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql AS $$
DECLARE
    rq         record;
    g          record;
    b          record;
    v_done     boolean;
    v_zay      integer := internal.to_id(p_zay);
    v_pred     integer := internal.to_id(p_pred);
    v_withdraw boolean := p_action = 'PKG_ACCEPT.SNYAT_ZAY';
    v_n        integer;
    v_pub      integer;
    v_refused  text;
BEGIN
    -- The same request again (its answer was lost): the recorded result, no second action.
    rq := internal.request_replay(p_action);
    IF rq.seen THEN
        p_errcode := rq.errcode;
        p_errmess := rq.errmess;
        RETURN;
    END IF;

    <<work>>
    BEGIN
        g := internal.accept_gate(p_treyder);
        p_errcode := g.code;
        p_errmess := g.mess;
        EXIT work WHEN p_errcode <> 0;

        IF v_pred IS NULL OR v_pred NOT IN (0, 1) THEN
            p_errcode := 10;
            p_errmess := internal.accept_bad_pred(p_pred);
            EXIT work;
        END IF;
        v_refused := CASE WHEN v_withdraw THEN 'снять её нельзя' ELSE 'изменить её видимость нельзя' END;
        b := internal.accept_bid(v_pred, p_zay, g.day, false, g.bank, NULL, false, v_refused,
                                 CASE WHEN v_withdraw THEN 'уже снята' ELSE 'снята: изменить её видимость нельзя' END,
                                 'исполнена: ' || v_refused);
        p_errcode := b.code;
        p_errmess := b.mess;
        EXIT work WHEN p_errcode <> 0;

        IF v_withdraw AND v_pred = 1 THEN
            UPDATE public.su_reklama SET re_sost = 4 WHERE re_id = v_zay;
            UPDATE public.su_taklif SET ta_sost = 4
             WHERE ta_id IN (SELECT o.ta_id FROM public.su_taklif o
                              WHERE o.ta_reklama = v_zay AND o.ta_sost IN (1, 2)
                              ORDER BY o.ta_id FOR UPDATE);
            GET DIAGNOSTICS v_n = ROW_COUNT;
            p_errmess := CASE WHEN v_n = 0
                              THEN format('Предварительная заявка № %s снята.', v_zay)
                              ELSE format('Предварительная заявка № %s снята; отменено твёрдых заявок на неё: %s.',
                                          v_zay, v_n) END;
        ELSIF v_withdraw THEN
            UPDATE public.su_taklif SET ta_sost = 4 WHERE ta_id = v_zay;
            p_errmess := format('Твёрдая заявка № %s снята.', v_zay);
        ELSE
            IF v_pred = 1 THEN
                UPDATE public.su_reklama SET re_pub = 1 - re_pub WHERE re_id = v_zay RETURNING re_pub INTO v_pub;
            ELSE
                UPDATE public.su_taklif SET ta_pub = 1 - ta_pub WHERE ta_id = v_zay RETURNING ta_pub INTO v_pub;
            END IF;
            p_errmess := format('%s заявка № %s %s.',
                                CASE v_pred WHEN 1 THEN 'Предварительная' ELSE 'Твёрдая' END, v_zay,
                                CASE v_pub WHEN 1 THEN 'опубликована' ELSE 'скрыта' END);
        END IF;
    EXCEPTION WHEN lock_not_available THEN
        -- Another call holds the bid longer than the packages' lock time-out.
        p_errcode := 8;
        p_errmess := 'Заявка обрабатывается другим запросом, повторите попытку.';
    END work;

    v_done := internal.accept_finish(p_action, g.trader, p_errcode, p_errmess,
                                   format('P_ZAY=%s P_TREYDER=%s P_PRED=%s',
                                          VARIADIC internal.accept_nums(ARRAY[p_zay, p_treyder, p_pred])),
                                   rq.request);
END $$;

CREATE OR REPLACE PROCEDURE pkg_accept.snyat_zay(
    p_zay numeric,
    p_treyder numeric,
    p_pred numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    CALL internal.accept_change_own_bid('PKG_ACCEPT.SNYAT_ZAY', p_zay, p_treyder, p_pred, p_errcode, p_errmess);
END $$;

CREATE OR REPLACE PROCEDURE pkg_accept.public_zay(
    p_zay numeric,
    p_treyder numeric,
    p_pred numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    CALL internal.accept_change_own_bid('PKG_ACCEPT.PUBLIC_ZAY', p_zay, p_treyder, p_pred, p_errcode, p_errmess);
END $$;

------------------------------------------------------------------------------------------
-- GO_DEAL: the owner of a preliminary bid accepts a firm offer on it, which concludes a
-- deal for the smaller of the two remaining amounts at the offer's rate.
------------------------------------------------------------------------------------------
CREATE OR REPLACE PROCEDURE pkg_accept.go_deal(
    p_rek_treyder numeric,
    p_reklama numeric,
    p_zay numeric,
    OUT p_errcode integer,
    OUT p_errmess text)
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
    rq      record;
    g       record;
    v_done  boolean;
    v_rek   integer := internal.to_id(p_reklama);
    v_zay   integer := internal.to_id(p_zay);
    r       record;
    t       record;
    v_kol   numeric;
    v_sum   numeric;
    v_kom   numeric;
    v_deal  integer;
    v_left  numeric;
    v_n     integer := 0;
BEGIN
    -- The same request again (its answer was lost): the recorded result, no second action.
    rq := internal.request_replay('PKG_ACCEPT.GO_DEAL');
    IF rq.seen THEN
        p_errcode := rq.errcode;
        p_errmess := rq.errmess;
        RETURN;
    END IF;

    <<work>>
    BEGIN
        g := internal.accept_gate(p_rek_treyder);
        p_errcode := g.code;
        p_errmess := g.mess;
        EXIT work WHEN p_errcode <> 0;

        -- The preliminary bid first, then the offer: the order of every procedure here.
        r := internal.accept_bid(1, p_reklama, g.day, false, g.bank, NULL, false,
                                 'принять предложение на неё нельзя', 'снята', 'уже исполнена');
        p_errcode := r.code;
        p_errmess := r.mess;
        EXIT work WHEN p_errcode <> 0;

        t := internal.accept_bid(0, p_zay, g.day, false, NULL, v_rek, true, NULL, 'снята', 'уже исполнена');
        p_errcode := t.code;
        p_errmess := t.mess;
        EXIT work WHEN p_errcode <> 0;

        v_kol := least(r.ostat, t.ostat);
        v_sum := v_kol * t.kurs;
        v_kom := round(v_sum * g.commission, 2);
        v_left := r.ostat - v_kol;

        UPDATE public.su_reklama
           SET re_ostat = v_left, re_sost = CASE WHEN v_left = 0 THEN 3 ELSE 2 END
         WHERE re_id = v_rek;
        UPDATE public.su_taklif
           SET ta_ostat = ta_ostat - v_kol, ta_sost = CASE WHEN ta_ostat = v_kol THEN 3 ELSE 2 END
         WHERE ta_id = v_zay;

        -- The preliminary bid's side sells when RE_BS is 1; the offer is on the other side.
        -- Its side of the deal is signed by the accepting trader.
        INSERT INTO public.su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder,
                                     bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi,
                                     bi_skomis, bi_bkomis)
        SELECT g.day, r.tool,
               CASE WHEN s THEN g.bank ELSE t.bank END,
               CASE WHEN s THEN t.bank ELSE g.bank END,
               CASE WHEN s THEN g.trader ELSE t.trader END,
               CASE WHEN s THEN t.trader ELSE g.trader END,
               CASE WHEN s THEN v_rek ELSE v_zay END,
               CASE WHEN s THEN v_zay ELSE v_rek END,
               v_kol, t.kurs, v_sum, v_kom, v_kom
          FROM (SELECT r.bs = 1 AS s) side
        RETURNING bi_id INTO v_deal;

        INSERT INTO public.su_info (in_day, in_tool, in_obyom, in_kurs, in_pub, in_bitim)
        VALUES (g.day, r.tool, v_kol, t.kurs, 1, v_deal);

        -- A filled preliminary bid leaves nothing for its other offers.
        IF v_left = 0 THEN
            UPDATE public.su_taklif SET ta_sost = 4
             WHERE ta_id IN (SELECT o.ta_id FROM public.su_taklif o
                              WHERE o.ta_reklama = v_rek AND o.ta_sost = 1
                              ORDER BY o.ta_id FOR UPDATE);
            GET DIAGNOSTICS v_n = ROW_COUNT;
        END IF;

        p_errmess := format('Сделка № %s заключена: предварительная заявка № %s, твёрдая заявка № %s, '
                            'объём %s, курс %s, сумма %s, комиссия %s.',
                            v_deal, v_rek, v_zay, internal.accept_money(v_kol),
                            internal.accept_money(t.kurs), internal.accept_money(v_sum),
                            internal.accept_money(v_kom))
                  || CASE WHEN v_left = 0
                          THEN format(' Предварительная заявка № %s исполнена полностью', v_rek)
                               || CASE WHEN v_n > 0 THEN format('; отменено других твёрдых заявок на неё: %s.', v_n)
                                       ELSE '.' END
                          ELSE format(' Остаток предварительной заявки № %s: %s.', v_rek, internal.accept_money(v_left))
                     END;
    EXCEPTION WHEN lock_not_available THEN
        -- Another call holds the bid longer than the packages' lock time-out.
        p_errcode := 8;
        p_errmess := 'Заявка обрабатывается другим запросом, повторите попытку.';
    END work;

    v_done := internal.accept_finish('PKG_ACCEPT.GO_DEAL', g.trader, p_errcode, p_errmess,
                                   format('P_REK_TREYDER=%s P_REKLAMA=%s P_ZAY=%s',
                                          VARIADIC internal.accept_nums(ARRAY[p_rek_treyder, p_reklama, p_zay])),
                                   rq.request);
END $$;

REVOKE ALL ON PROCEDURE pkg_accept.new_zay(numeric, numeric, numeric, numeric, numeric, numeric, numeric),
                        pkg_accept.snyat_zay(numeric, numeric, numeric),
                        pkg_accept.public_zay(numeric, numeric, numeric),
                        pkg_accept.go_deal(numeric, numeric, numeric) FROM PUBLIC;
GRANT EXECUTE ON PROCEDURE pkg_accept.new_zay(numeric, numeric, numeric, numeric, numeric, numeric, numeric),
                           pkg_accept.snyat_zay(numeric, numeric, numeric),
                           pkg_accept.public_zay(numeric, numeric, numeric),
                           pkg_accept.go_deal(numeric, numeric, numeric) TO vostrel_desk;
REVOKE ALL ON FUNCTION internal.accept_gate(numeric), internal.accept_num(numeric), internal.accept_nums(numeric[]),
                       internal.accept_money(numeric),
                       internal.accept_bid(integer, numeric, date, boolean, integer, integer, boolean, text, text, text),
                       internal.accept_finish(text, integer, integer, text, text, uuid), internal.accept_bad_pred(numeric)
    FROM PUBLIC;
REVOKE ALL ON PROCEDURE internal.accept_change_own_bid(text, numeric, numeric, numeric)
    FROM PUBLIC;

RESET ROLE;
