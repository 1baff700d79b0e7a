DECLARE @n int = 1, @t TABLE (id int IDENTITY(1, 1) PRIMARY KEY, k varchar(5) NOT NULL DEFAULT 'x', UNIQUE (k)), @u AS TABLE (a int, b int)
INSERT @t (k) VALUES ('a'), ('b'); INSERT @u SELECT id, @n FROM @t
UPDATE TOP (1) t SET k = u.b FROM @t t JOIN @u u ON u.a = t.id WHERE t.k <> ''
UPDATE @u SET b += 1; DELETE FROM @t WHERE id IN (SELECT a FROM @u); DELETE @u
