CREATE TABLE d (k int PRIMARY KEY, n varchar(9) DEFAULT 'x')
CREATE TABLE e (k int PRIMARY KEY, dk int REFERENCES d(k))
EXEC sp_tables N'%[_]%', NULL, NULL, N'''TABLE'''
EXEC sp_columns N'%', @column_name = N'[a-z]\_%'
EXEC sp_pkeys e
EXEC sp_fkeys d, NULL, NULL, e
EXEC sp_helpindex N'dbo.e'
EXEC sp_helptext N'nothing'
EXEC sys.sp_columns_rowset N'e', NULL, NULL
EXEC sys.sp_indexes_rowset N'e', NULL, NULL
EXEC sys.sp_table_constraints_rowset NULL, NULL, NULL, NULL, NULL, NULL, N'PRIMARY KEY'
EXEC sys.sp_procedure_params_100_rowset2 NULL, NULL
SELECT * FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_NAME = 'e'
SELECT SCHEMA_NAME(1), USER_NAME(k) FROM e
