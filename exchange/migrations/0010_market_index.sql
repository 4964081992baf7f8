-- The public market pane reads the day's published preliminary bids that are still active,
-- in the order of their codes. This index holds only those, in that order: a board refresh
-- reads them alone instead of every bid of the day, and the market's share that has ended
-- (accepted, withdrawn) costs it nothing.
SET ROLE vostrel_owner;

CREATE INDEX IF NOT EXISTS su_reklama_market ON public.su_reklama (re_day, re_id)
    WHERE re_pub = 1 AND re_sost IN (1, 2);

RESET ROLE;
