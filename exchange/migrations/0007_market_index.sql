-- The public market of a day (published preliminary bids still open) in the order the board
-- shows it: every terminal's pane "Информация о предварительных заявках" reads it every few
-- seconds, and without it the scan went through every bid of the day, taken and withdrawn
-- ones included.
SET ROLE vostrel_owner;

CREATE INDEX IF NOT EXISTS su_reklama_market ON public.su_reklama (re_day, re_id)
    WHERE re_pub = 1 AND re_sost IN (1, 2);

RESET ROLE;
