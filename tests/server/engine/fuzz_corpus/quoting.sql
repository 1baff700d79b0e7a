SELECT [a]]b], "q" /* nested /* comment */ */ -- tail
FROM x WHERE 'it''s' LIKE '%[a-z]_'