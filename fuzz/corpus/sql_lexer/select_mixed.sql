SELECT [Order Details].[id], N'x''y', 0x1F, 1.5e3 FROM t WHERE a=:p AND b=@q -- c
ORDER BY 1