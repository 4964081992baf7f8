-- Demo participants and traders for a local exchange and for the tests' template.
-- DEMO ONLY: every demo trader's password is "demo123". Never load this file into an
-- exchange that real traders use.
-- Regulators: 1 and 2. Trader sever2 must present the hardware token whose serial is
-- 1A2B-3C4D-5E6F-7081 (the stand-in token library gives it with
-- VOSTREL_TOKEN_WORDS=1A2B,3C4D,5E6F,7081).
RESET ROLE;

SELECT admin.create_participant(id, name)
  FROM (VALUES
        (1,   'Центральный банк'),
        (2,   'Агентство по регулированию рынка'),
        (101, 'Аврора Банк'),
        (102, 'Волга Капитал'),
        (103, 'Северный Кредит')) AS p (id, name)
 WHERE NOT EXISTS (SELECT FROM mon_var_bank b WHERE b.ba_id = p.id);

SELECT admin.create_trader(login, fam, ism, shar, bank, 'demo123', token, serial)
  FROM (VALUES
        ('cb1',     'Кузнецов',  'Андрей',   'Петрович',      1,   false, NULL),
        ('reg1',    'Морозова',  'Елена',    'Викторовна',    2,   false, NULL),
        ('aurora1', 'Иванов',    'Сергей',   'Николаевич',    101, false, NULL),
        ('aurora2', 'Смирнова',  'Ольга',    'Андреевна',     101, false, NULL),
        ('volga1',  'Петров',    'Дмитрий',  'Иванович',      102, false, NULL),
        ('volga2',  'Соколова',  'Анна',     'Сергеевна',     102, false, NULL),
        ('sever1',  'Попов',     'Алексей',  'Михайлович',    103, false, NULL),
        ('sever2',  'Лебедева',  'Мария',    'Владимировна',  103, true,  '1A2B-3C4D-5E6F-7081'))
       AS t (login, fam, ism, shar, bank, token, serial)
 WHERE NOT EXISTS (SELECT FROM mon_var_user u WHERE lower(u.us_login) = t.login);

SELECT admin.set_regulator(id, true) FROM (VALUES (1), (2)) AS r (id);

-- The demo's terminals all connect with the one shared account (a real exchange gives
-- every participant its own account: admin.create_participant).
SELECT admin.allow_shared_account('vostrel_terminal');

SELECT admin.open_day(current_date);
